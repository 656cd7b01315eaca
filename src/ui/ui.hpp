#pragma once
// Everything a screen needs from the runtime.
#include "ui/element.hpp"
#include "ui/platform.hpp"
#include "ui/reactive.hpp"
#include "ui/runtime.hpp"
#include "ui/task.hpp"
