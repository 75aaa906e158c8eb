#include "window_fixture.hpp"
