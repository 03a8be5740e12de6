// Size codes of the manager's video-size table.
#ifndef ONVIF_VIDEO_SIZE_H
#define ONVIF_VIDEO_SIZE_H

namespace onvif {

/* With *code >= 0: the picture of a code into size[0] (width) and size[1]
 * (height), following or setting *norm (-1: any). With *code < 0: the code
 * of the picture in size[], a custom code when the table has none. 0 or -1
 * (unknown code). */
int inner_VideoSizeConvert(int *code, int *size, int *norm);

}  // namespace onvif

#endif
