// The tool's Help, About and Setup windows, described as forms.
#pragma once

#include <memory>

#include "pelmora/forms.h"

namespace pelmora::tool {

std::shared_ptr<pelmora::forms::Form> make_help_form();
std::shared_ptr<pelmora::forms::Form> make_about_form();
std::shared_ptr<pelmora::forms::Form> make_setup_form();

// Each opens its window when it is not open yet, modeless, and returns.
void Show_Help();
void Show_About();
void Show_Setup();

}  // namespace pelmora::tool
