/*
 * Gives the interface its out-of-line destructor; the operations themselves are pure virtual.
 */
#include "qkwogen2manipulatorinterface.h"

QkwoGen2ManipulatorInterface::~QkwoGen2ManipulatorInterface() = default;
