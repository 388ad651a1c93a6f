#include "../allocation_counter_definitions.hpp"
