/* The SOAP runtime is linked into the plug-in from Debian's static archive,
 * whose objects reach std::nothrow with a PC-relative relocation; that only
 * links into a shared object when the tag has a local definition. The tag is
 * an empty object whose address nobody compares. */
__attribute__((visibility("hidden"))) const char _ZSt7nothrow = 0;
