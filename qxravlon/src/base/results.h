// Results the plug-in's functions return (0 or a negative code).
#ifndef QXR_RESULTS_H
#define QXR_RESULTS_H

#define QXR_OK 0
#define QXR_ERR (-1)          // generic failure
#define QXR_ERR_ARG (-2)      // missing or bad argument
#define QXR_ERR_OBJECT (-3)   // missing object
#define QXR_ERR_STATE (-4)    // wrong state, channel beyond the device's count
#define QXR_ERR_SEND (-5)     // send failed
#define QXR_NOTHING_TO_DO 100
#define QXR_CONNECTION_LOST (-10000)  // the session was torn down: stop dispatching

#endif
