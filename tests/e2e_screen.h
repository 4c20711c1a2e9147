// What a person sees of a terminal's row: the colours and attributes in
// one spelling, whatever escapes the terminal used to set them.
#pragma once

#include <string>

namespace e2e {

// A row of a tmux pane as a person sees it, from what `capture-pane -p -e`
// gives for it: the blanks at its end dropped, whether written or never
// touched (tmux versions differ in which they return), and the colours and
// attributes in one spelling. Where they change, the row holds "\x1b[0m"
// for the default, else "\x1b[P;...m" with every one in force (after a
// leading "0;" unless they change from the default), in the order of their
// numbers; a row that ends in colour ends in "\x1b[0m". A blank in colour
// is seen, and stays.
std::string seenRow(const std::string& captured);

}  // namespace e2e
