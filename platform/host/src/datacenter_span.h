// Hooks of the package hub for centres shared with another process.
#ifndef QXHOST_DATACENTER_SPAN_H
#define QXHOST_DATACENTER_SPAN_H

#include <cstddef>

// A centre of this number was created here.
void qxhost_span_created(int number);
// A package (its bytes from the head on) was pushed into this number here.
void qxhost_span_pushed(int number, const void *package, size_t bytes);

#endif
