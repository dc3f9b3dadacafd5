// Marks the few symbols a bundle exports; everything else is hidden by the build.
#pragma once

#define HV_EXPORT __attribute__((visibility("default")))
