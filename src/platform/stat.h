#pragma once

// The file status record (struct stat, its S_IS* tests and mode bits), for code that holds
// one that the platform layer handed out.

#include <sys/stat.h>
#include <sys/types.h>
