// Finding locked files again, through the dispatcher.
#include <gtest/gtest.h>
