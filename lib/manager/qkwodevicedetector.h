#ifndef QKWODEVICEDETECTOR_H
#define QKWODEVICEDETECTOR_H

// The name the rest of the library uses for this build's platform detector.
#include "udev_qkwodevicedetector.h"

using QkwoDeviceDetector = Udev_QkwoDeviceDetector;

#endif // QKWODEVICEDETECTOR_H
