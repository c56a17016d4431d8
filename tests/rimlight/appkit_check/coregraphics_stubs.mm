// Link-time stand-ins for the declarations of CoreGraphics/CoreGraphics.h in
// this folder. The program linked here only proves that rimlight's AppKit
// layer compiles and links; it is never run, so each stand-in stops the
// process rather than pretend to be the macOS service.
#include <CoreGraphics/CoreGraphics.h>

#include <cstdlib>

const CGRect CGRectZero = {{0, 0}, {0, 0}};

void CFRelease(CFTypeRef) { std::abort(); }

bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef, CGRect*) { std::abort(); }

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption, CGWindowID) { std::abort(); }

CGWindowLevel CGShieldingWindowLevel(void) { std::abort(); }
