#include "app/registry/halvo_connect_helper.h"
