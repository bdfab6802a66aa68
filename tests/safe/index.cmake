# The Safe's index tests.
