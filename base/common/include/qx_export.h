/* Export and linkage macros for the public C headers. */
#ifndef QX_EXPORT_H
#define QX_EXPORT_H

#define QX_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define QX_BEGIN_DECLS extern "C" {
#define QX_END_DECLS }
#else
#define QX_BEGIN_DECLS
#define QX_END_DECLS
#endif

/* Record sizes are those of the 32-bit target; assert them there. */
#if defined(__cplusplus)
#define QX_ASSERT_SIZE32(type, size) \
  static_assert(sizeof(void *) != 4 || sizeof(type) == (size), #type " must be " #size " bytes")
#else
#define QX_ASSERT_SIZE32(type, size) \
  _Static_assert(sizeof(void *) != 4 || sizeof(type) == (size), #type " must be " #size " bytes")
#endif

#endif
