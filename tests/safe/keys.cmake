# The Safe's keys tests.
