/* The shared libraries are built from their whole static library. */
typedef int qx_empty_unit;
