# The Safe's store tests.
