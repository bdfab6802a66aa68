# The Safe's setup tests.
