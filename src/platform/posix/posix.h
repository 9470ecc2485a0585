// Helpers shared by the POSIX backend's files.
#pragma once
#include "platform/common/boundary.h"

// The exact UTF-8 -> cp932 mapping of this backend.
PlatEncodeCp932 posix_cp932_encoder();
