// The signature 'Sprd' (0x53707264) as the preferences file writes it: in decimal, before the
// version, maxLevel and white. A literal, so that the tests catch a change of the format.
#pragma once

#define SPREND_PREFS_SIGNATURE "1399878244"
