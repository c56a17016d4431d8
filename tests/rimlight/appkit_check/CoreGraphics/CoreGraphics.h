/* Compile check only: the few CoreGraphics and CoreFoundation declarations
 * rimlight's AppKit layer uses that GNUstep does not provide, with the types
 * and signatures of the macOS SDK, so that rimlight_mac.mm compiles against
 * GNUstep's AppKit on Linux. Never part of a macOS build. */
#ifndef RIMLIGHT_APPKIT_CHECK_COREGRAPHICS_H
#define RIMLIGHT_APPKIT_CHECK_COREGRAPHICS_H

#include <stdbool.h>
#include <stdint.h>

#import <Foundation/NSGeometry.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const void* CFTypeRef;
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFDictionary* CFDictionaryRef;
void CFRelease(CFTypeRef cf);

typedef struct CGPoint {
  CGFloat x;
  CGFloat y;
} CGPoint;
typedef struct CGSize {
  CGFloat width;
  CGFloat height;
} CGSize;
typedef struct CGRect {
  CGPoint origin;
  CGSize size;
} CGRect;
extern const CGRect CGRectZero;
bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect);

typedef uint32_t CGWindowID;
typedef uint32_t CGWindowListOption;
typedef int32_t CGWindowLevel;
enum { kCGWindowListOptionOnScreenOnly = 1 << 0 };
#define kCGNullWindowID ((CGWindowID)0)
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow);
CGWindowLevel CGShieldingWindowLevel(void);

#ifdef __cplusplus
}
#endif

#endif
