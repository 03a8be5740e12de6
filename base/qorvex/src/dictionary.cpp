// String dictionary of the INI parser: parallel arrays of keys, values and
// key hashes, and a second set of arrays for the comments; lookups scan the
// slots and compare the hash before the key.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "iniparser.h"

namespace {

// Copies text into a malloc'd block that the caller owns. Null comes back both for null text and
// for a failed allocation, so callers that accept null values must look at their input to tell the
// two apart.
char *dup_text(const char *text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  char *p = static_cast<char *>(std::malloc(n));
  if (p) std::memcpy(p, text, n);
  return p;
}

// A zeroed block of twice the size with the old contents; null (old block
// kept) when memory runs out.
template <typename T>
bool double_array(T *&array, int oldSize) {
  // The new upper half must be zero: in the key array a null entry is what marks a free slot.
  T *p = static_cast<T *>(std::calloc(static_cast<size_t>(oldSize) * 2, sizeof(T)));
  if (p == nullptr) return false;
  std::memcpy(p, array, sizeof(T) * static_cast<size_t>(oldSize));
  std::free(array);
  array = p;
  return true;
}

// Scans up to size and not just n slots, because dictionary_unset leaves holes between keys in
// use. Returns -1 when the key is absent.
int find_slot(const dictionary *d, const char *key) {
  uint32_t h = dictionary_hash(key);
  for (int i = 0; i < d->size; ++i)
    if (d->key[i] != nullptr && d->hash[i] == h && std::strcmp(key, d->key[i]) == 0) return i;
  return -1;
}

}  // namespace

// Reads the key as unsigned bytes, so the result does not depend on whether char is signed. A
// result of 0 says nothing about a slot being free; only the null key does.
uint32_t dictionary_hash(const char *key) {
  if (key == nullptr) return 0;
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p; ++p) {
    h += *p;
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

dictionary *dictionary_new(int size) {
  if (size < DICT_MIN_SIZE) size = DICT_MIN_SIZE;
  auto *d = static_cast<dictionary *>(std::calloc(1, sizeof(dictionary)));
  if (d == nullptr) return nullptr;
  size_t n = static_cast<size_t>(size);
  d->size = size;
  d->commentSize = size;
  d->val = static_cast<char **>(std::calloc(n, sizeof(char *)));
  d->key = static_cast<char **>(std::calloc(n, sizeof(char *)));
  d->hash = static_cast<uint32_t *>(std::calloc(n, sizeof(uint32_t)));
  d->commentText = static_cast<char **>(std::calloc(n, sizeof(char *)));
  d->commentHash = static_cast<uint32_t *>(std::calloc(n, sizeof(uint32_t)));
  d->commentType = static_cast<unsigned char *>(std::calloc(n, 1));
  // The struct came from calloc, so an array that could not be obtained is null, and
  // dictionary_del can release the half-built dictionary.
  if (!d->val || !d->key || !d->hash || !d->commentText || !d->commentHash || !d->commentType) {
    dictionary_del(d);
    return nullptr;
  }
  return d;
}

void dictionary_del(dictionary *d) {
  if (d == nullptr) return;
  for (int i = 0; i < d->size; ++i) {
    if (d->key) std::free(d->key[i]);
    if (d->val) std::free(d->val[i]);
  }
  for (int i = 0; i < d->commentSize; ++i)
    if (d->commentText) std::free(d->commentText[i]);
  std::free(d->val);
  std::free(d->key);
  std::free(d->hash);
  std::free(d->commentText);
  std::free(d->commentHash);
  std::free(d->commentType);
  std::free(d);
}

// The text returned still belongs to the dictionary and dies when the key is set to another value
// or unset. A key stored with a null value gives null, not def.
char *dictionary_get(dictionary *d, const char *key, char *def) {
  if (d == nullptr || key == nullptr) return def;
  int i = find_slot(d, key);
  return i < 0 ? def : d->val[i];
}

char dictionary_getchar(dictionary *d, const char *key, char def) {
  const char *v = dictionary_get(d, key, nullptr);
  return v ? v[0] : def;
}

// The default covers only an absent key or a null value. Text that starts with no number gives 0,
// and "12abc" gives 12.
int dictionary_getint(dictionary *d, const char *key, int def) {
  const char *v = dictionary_get(d, key, nullptr);
  return v ? std::atoi(v) : def;
}

double dictionary_getdouble(dictionary *d, const char *key, double def) {
  const char *v = dictionary_get(d, key, nullptr);
  return v ? std::atof(v) : def;
}

// Changes a key that already exists and never adds one; an absent key gives -1.
int dictionary_set(dictionary *d, const char *key, const char *value) {
  if (d == nullptr || key == nullptr || d->n == 0) return -1;
  int i = find_slot(d, key);
  if (i < 0) return -1;
  const char *old = d->val[i];
  // An unchanged value is reported as 1000, apart from 0 for a real change, and nothing is
  // allocated.
  if ((old == nullptr && value == nullptr) || (old && value && std::strcmp(old, value) == 0))
    return 1000;
  // Copying before the old text is freed lets value point into that old text, and a failed copy
  // leaves the entry as it was.
  char *copy = dup_text(value);
  if (value != nullptr && copy == nullptr) return -1;
  std::free(d->val[i]);
  d->val[i] = copy;
  return 0;
}

int dictionary_add(dictionary *d, const char *key, const char *value) {
  if (d == nullptr || key == nullptr || find_slot(d, key) >= 0) return -1;
  if (d->n == d->size) {
    int old = d->size;
    // Grow all three together; a half-grown dictionary keeps working with
    // the old size because the larger arrays hold the old contents.
    if (!double_array(d->val, old) || !double_array(d->key, old) || !double_array(d->hash, old))
      return -1;
    d->size = old * 2;
  }
  char *k = dup_text(key);
  char *v = dup_text(value);
  if (k == nullptr || (value != nullptr && v == nullptr)) {
    std::free(k);
    std::free(v);
    return -1;
  }
  // The first free slot from n on, wrapping round: new keys go after the
  // ones in use, so dumps keep the order of addition.
  int i = d->n;
  while (d->key[i] != nullptr) i = (i + 1) % d->size;
  // The search ends because n is below size here, so a free slot exists. With keys in slots 0 to 4
  // and slot 1 unset, n is 4: slot 4 is taken, so the new key lands in slot 5.
  d->key[i] = k;
  d->val[i] = v;
  d->hash[i] = dictionary_hash(key);
  ++d->n;
  return 0;
}

// Adds or changes the key as needed. The 1000 that dictionary_set gives for an unchanged value
// becomes 0, so callers see only 0 or -1.
int dictionary_modify(dictionary *d, const char *key, const char *value) {
  if (d == nullptr || key == nullptr) return -1;
  if (find_slot(d, key) < 0) return dictionary_add(d, key, value);
  return dictionary_set(d, key, value) < 0 ? -1 : 0;
}

// Frees the slot in place without moving later keys, so the other indexes stay valid. The comment
// arrays are not touched.
void dictionary_unset(dictionary *d, const char *key) {
  if (d == nullptr || key == nullptr) return;
  int i = find_slot(d, key);
  if (i < 0) return;
  std::free(d->key[i]);
  std::free(d->val[i]);
  d->key[i] = nullptr;
  d->val[i] = nullptr;
  d->hash[i] = 0;
  --d->n;
}

int dictionary_setint(dictionary *d, const char *key, int value) {
  char text[32];
  std::snprintf(text, sizeof text, "%d", value);
  return dictionary_set(d, key, text);
}

// %g keeps six significant digits, so 0.1234567 is stored as "0.123457". As with
// dictionary_setint, the key must exist already.
int dictionary_setdouble(dictionary *d, const char *key, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return dictionary_set(d, key, text);
}

void dictionary_dump(dictionary *d, FILE *out) {
  if (d == nullptr || out == nullptr) return;
  if (d->n < 1) {
    std::fprintf(out, "empty dictionary\n");
    return;
  }
  for (int i = 0; i < d->size; ++i)
    if (d->key[i]) std::fprintf(out, "%20s\t[%s]\n", d->key[i], d->val[i] ? d->val[i] : "UNDEF");
}

// Comment store, used by the INI layer.
int dictionary_add_comment(dictionary *d, uint32_t ownerHash, const char *text, int type) {
  // The comment arrays grow on their own, independent of size and n.
  if (d->commentCount == d->commentSize) {
    int old = d->commentSize;
    if (!double_array(d->commentText, old) || !double_array(d->commentHash, old) ||
        !double_array(d->commentType, old))
      return -1;
    d->commentSize = old * 2;
  }
  // Empty text is stored as null, but the entry still counts and keeps its owner hash and type.
  char *copy = nullptr;
  if (text != nullptr && text[0] != '\0') {
    copy = dup_text(text);
    if (copy == nullptr) return -1;
  }
  // The count moves only after the copy has succeeded, so a failure adds no half-filled entry.
  int i = d->commentCount++;
  d->commentText[i] = copy;
  d->commentHash[i] = ownerHash;
  d->commentType[i] = static_cast<unsigned char>(type);
  return 0;
}
