#pragma once

// Everything of the core library.

#include <dovizoz/Config.h>
#include <dovizoz/Debug.h>
#include <dovizoz/FileUtils.h>
#include <dovizoz/Locale.h>
#include <dovizoz/Logging.h>
#include <dovizoz/Serialization.h>
#include <dovizoz/Strings.h>
#include <dovizoz/Threads.h>
