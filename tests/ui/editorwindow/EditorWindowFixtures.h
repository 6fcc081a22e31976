// The editor window's test set-up: the shared window scope and tasks, and the waits of the page tests.
#pragma once

#include "tests/support/ui/EditorWindowScope.h"
#include "tests/support/ui/TaskFixtures.h"

namespace editorwindowtests {

using uitestsupport::FakeUpdateServices;
using uitestsupport::makeTask;
using uitestsupport::runPostedEvents;
using uitestsupport::waitUntilIdle;
using uitestsupport::WindowScope;

} // namespace editorwindowtests
