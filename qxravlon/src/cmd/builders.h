// The module slots of the builders of the common form: they hold the
// device's work lock, so the command connection cannot be given back while
// they send.
#ifndef QXR_CMD_BUILDERS_H
#define QXR_CMD_BUILDERS_H

namespace qxravlon {

int nvs_SlotSetTime(void *h, int year, int month, int day, int hour, int minute, int second);
int nvs_SlotSetTimeZone(void *h, int zone);
int nvs_SlotForceIFrame(void *h);

}  // namespace qxravlon

#endif
