/* Records of the security libraries as the 32-bit target has them (see
 * tests/linkcheck/CMakeLists.txt). */
#include <stddef.h>

#include "qxencrypt.h"

_Static_assert(offsetof(PemSubjectAttr, countryName) == 65, "country");
_Static_assert(offsetof(PemSubjectAttr, stateOrProvinceName) == 82, "state");
_Static_assert(offsetof(PemSubjectAttr, localityName) == 99, "locality");
_Static_assert(offsetof(PemSubjectAttr, organizationName) == 116, "organization");
_Static_assert(offsetof(PemSubjectAttr, organizationalUnitName) == 133, "unit");
_Static_assert(offsetof(PemSubjectAttr, emailAddress) == 150, "e-mail");
