// Writing a patch archive with libzip. Member names are stored as the raw GBK bytes given
// (installation reads them so), never converted to UTF-8.
#pragma once

#include <string>

#include "tools/publish_release.h"

// Writes the archive's members to path (replaced whole). False with a message when it cannot.
bool WritePatchArchive(const ReleaseArchive& archive, const std::string& path, std::string* error);
