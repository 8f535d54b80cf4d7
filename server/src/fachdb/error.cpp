#include "fachdb/error.hpp"
