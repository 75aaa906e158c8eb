// Moved below builder/, discovery/ and fleet/, which all read reports.
#pragma once

#include "common/report.hpp"
