# The Safe's gate tests.
