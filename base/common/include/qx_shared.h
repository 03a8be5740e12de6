/* A word that threads touch without a lock they share. */
#ifndef QX_SHARED_H
#define QX_SHARED_H

#ifdef __cplusplus
#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace qx {

/* Every access of the word is atomic: a plain read or write of it, and a
 * copy of the record that holds it, do not compile (GCC also warns of a
 * memcpy or memset of such a record). It has T's size, is aligned to it
 * and keeps its record standard-layout; the size, the alignment and that the
 * processor swaps the word without a lock are asserted for every instance.
 *
 * By default a pointer is loaded with acquire and stored with release (it
 * hands over what it points at); any other word is relaxed (its own value is
 * all it carries). A caller that needs more says so at the call. */
template <class T>
struct SharedLayout;

template <class T>
class Shared {
  static_assert(std::is_trivially_copyable<T>::value, "a plain word");
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "one word");
  // Lock-free on every target, the 32-bit one included: an atomic that
  // needs a lock would be a hidden lock of its own.
  static_assert(__atomic_always_lock_free(sizeof(T), 0), "a word the processor swaps without a lock");

 public:
  static constexpr std::memory_order kLoad =
      std::is_pointer<T>::value ? std::memory_order_acquire : std::memory_order_relaxed;
  static constexpr std::memory_order kStore =
      std::is_pointer<T>::value ? std::memory_order_release : std::memory_order_relaxed;
  static constexpr std::memory_order kSwap =
      std::is_pointer<T>::value ? std::memory_order_acq_rel : std::memory_order_relaxed;

  Shared() = default;  // trivial: the record is allocated zeroed
  Shared(const Shared &) = delete;
  Shared &operator=(const Shared &) = delete;

  T load(std::memory_order o = kLoad) const {
    static_assert(SharedLayout<T>::ok, "");
    return __atomic_load_n(&v_, static_cast<int>(o));
  }
  void store(T v, std::memory_order o = kStore) {
    static_assert(SharedLayout<T>::ok, "");
    __atomic_store_n(&v_, v, static_cast<int>(o));
  }
  T exchange(T v, std::memory_order o = kSwap) { return __atomic_exchange_n(&v_, v, static_cast<int>(o)); }
  /* Stores `desired` when the word holds `expected`; otherwise `expected`
   * gets what it holds. */
  bool cas(T &expected, T desired, std::memory_order o = kSwap) {
    return __atomic_compare_exchange_n(&v_, &expected, desired, false, static_cast<int>(o),
                                       static_cast<int>(failure(o)));
  }
  /* Integers: the new value. */
  T add(T d, std::memory_order o = std::memory_order_relaxed) {
    return __atomic_add_fetch(&v_, d, static_cast<int>(o));
  }
  T sub(T d, std::memory_order o = std::memory_order_relaxed) {
    return __atomic_sub_fetch(&v_, d, static_cast<int>(o));
  }

 private:
  static constexpr std::memory_order failure(std::memory_order o) {
    return o == std::memory_order_acq_rel   ? std::memory_order_acquire
           : o == std::memory_order_release ? std::memory_order_relaxed
                                            : o;
  }
  // Aligned to its size: a 64-bit word at 4 mod 8 (where a 32-bit ABI puts
  // it) is two accesses, not one.
  alignas(sizeof(T)) T v_;
};

/* Checked by every instance as it is first used. */
template <class T>
struct SharedLayout {
  static_assert(sizeof(Shared<T>) == sizeof(T), "Shared keeps its word's size");
  static_assert(alignof(Shared<T>) == sizeof(T), "Shared aligns its word to its size");
  static constexpr bool ok = true;
};

/* Element-wise copies between shared words and plain memory of any
 * alignment; each element is one atomic access (a reader may see a mix of
 * old and new elements, never a torn one). */
template <class T>
void StoreEach(Shared<T> *dst, const void *src, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char *>(src) + i * sizeof(T), sizeof v);
    dst[i].store(v);
  }
}
template <class T>
void LoadEach(void *dst, const Shared<T> *src, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const T v = src[i].load();
    std::memcpy(static_cast<unsigned char *>(dst) + i * sizeof(T), &v, sizeof v);
  }
}
template <class T>
void FillEach(Shared<T> *dst, T v, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i].store(v);
}

}  // namespace qx
#endif

#endif
