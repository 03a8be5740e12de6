/* Timer list: periodic callbacks driven by one timer thread that ticks every
 * 185 ms. The first user creates the list with init_timer; add_timer answers
 * -2 while no list exists, so a user adds its timer and, on -2, initialises
 * the list with the same timer. */
#ifndef QX_TIMER_H
#define QX_TIMER_H

#include <stdint.h>
#include "qx_export.h"

QX_BEGIN_DECLS

#define QX_TIMER_TICK_US 185000

typedef void *(*timer_func)(void *arg);

typedef struct timer_item {
  uint32_t period; /* in ticks of 185 ms; 0 is refused */
  timer_func callback;
  void *arg;
} timer_item;

/* 0; -1 bad item; -2 the list exists; -3 the timer thread cannot start. */
QX_API int init_timer(const timer_item *item);
/* 0 appended; -1 bad item; -2 no list; -4 no memory for the copy. */
QX_API int add_timer(const timer_item *item);
/* 0 (after removing the first equal timer, if any); -1 bad item; -2 no list. */
QX_API int del_timer(const timer_item *item);
/* The list's copy of the first timer equal to item, or NULL. */
QX_API timer_item *search_timer(const timer_item *item);
/* Outside tick: runs each due timer on a detached thread of its own. 0. */
QX_API int timer_schedule(void);
QX_API uint32_t timer_GetSoftDog(void);
QX_API void timer_IncreaseDog(void);
QX_API void timer_GetDebug(char *text, int size);

QX_END_DECLS

#endif
