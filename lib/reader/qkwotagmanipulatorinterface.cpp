/*
 * Gives the abstract tag access interface its out-of-line virtual destructor.
 */
#include "qkwotagmanipulatorinterface.h"

QkwoTagManipulatorInterface::~QkwoTagManipulatorInterface() = default;
