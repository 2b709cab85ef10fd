#include "account/sharing.h"

#include <gtest/gtest.h>
