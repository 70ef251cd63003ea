#include "pelmora/forms.h"

#include <algorithm>

namespace pelmora::forms {

Control* Form::find(const std::string& control_name) {
    for (auto& c : controls)
        if (c.name == control_name) return &c;
    return nullptr;
}

namespace {

// Where a control stands in the window: a control in a frame from the frame's place.
std::pair<int, int> place_of(const Form& form, const Control& c) {
    for (const auto& f : form.controls)
        if (!c.container.empty() && f.name == c.container) return {f.y + c.y, f.x + c.x};
    return {c.y, c.x};
}

std::string text_of(const Control& c) {
    std::string line;
    switch (c.kind) {
        case Kind::Label: line = c.caption; break;
        case Kind::Button: line = "[" + c.caption + "]"; break;
        case Kind::OptionButton: line = std::string(c.selected ? "(*) " : "( ) ") + c.caption; break;
        case Kind::Frame: line = c.caption + ":"; break;
        case Kind::TextBox: line = "[" + c.caption + "]"; break;
        case Kind::PictureBox: line = "<picture>"; break;
        case Kind::Line: line = "----"; break;
        case Kind::FileList: line = "files: " + c.caption; break;
        case Kind::DriveList: line = "drive: " + c.caption; break;
        case Kind::DirectoryList: line = "folder: " + c.caption; break;
    }
    for (char& ch : line)
        if (ch == '\n') ch = ' ';
    if (!c.enabled) line += " (disabled)";
    if (c.default_button) line += " (default)";
    return line;
}

}  // namespace

std::function<void()> closes(const std::shared_ptr<Form>& form) {
    std::weak_ptr<Form> self = form;  // the form owns its handlers: no cycle
    return [self] {
        if (auto f = self.lock(); f && f->close) f->close();
    };
}

std::vector<const Control*> reading_order(const Form& form) {
    std::vector<const Control*> order;
    for (const auto& c : form.controls) order.push_back(&c);
    std::stable_sort(order.begin(), order.end(), [&](const Control* a, const Control* b) {
        return place_of(form, *a) < place_of(form, *b);
    });
    return order;
}

std::string text_view(const Form& form) {
    // A line of the window a line of text: controls at the same height side by side.
    std::string out = form.caption + "\n";
    int row = -1;
    for (const Control* c : reading_order(form)) {
        int top = place_of(form, *c).first;
        if (top == row && c->kind != Kind::Line) {
            out += "  " + text_of(*c);
            continue;
        }
        out += (row == -1 ? "  " : "\n  ") + text_of(*c);
        row = c->kind == Kind::Line ? -2 : top;
    }
    return out + "\n";
}

}  // namespace pelmora::forms
