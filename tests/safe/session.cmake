# The Safe's session tests.
