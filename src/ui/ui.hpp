#pragma once
// Everything a screen needs from the runtime.
#include "ui/css.hpp"
#include "ui/dom.hpp"
#include "ui/element.hpp"
#include "ui/latest.hpp"
#include "ui/platform.hpp"
#include "ui/reactive.hpp"
#include "ui/runtime.hpp"
#include "ui/shared.hpp"
#include "ui/task.hpp"
