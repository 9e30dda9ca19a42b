/*
 * Out-of-line raisers of EIntOverflow and ERangeError for the checked arithmetic templates.
 */
#include "platform/rtl/CheckedMath.h"

namespace rtl {

void RaiseIntOverflow() {
  throw EIntOverflow(SIntOverflow);
}

void RaiseRangeError() {
  throw ERangeError(SRangeError);
}

}  // namespace rtl
