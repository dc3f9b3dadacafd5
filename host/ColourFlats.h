// Colour flats from pages in one colour: a grey page (1-bit and palette files read as grey or RGB)
// becomes RGB before a chain with a bundle that asks for colour flats, so that the chain flats it as
// the same drawing saved in RGB, and writes RGB flats.
#pragma once

#include <vector>

#include "ChainRun.h"
#include "Document.h"

namespace host {

// The mode the chain's flats come in for a page of mode: RGB for grey when a step's bundle asks
// for colour flats, unless keepMode; the page's own mode otherwise.
ColourMode FlatsModeOf(const CHost& host, const std::vector<ChainStep>& steps, ColourMode mode,
                       bool keepMode);

// The same picture in RGB: each grey level on all three planes; the transparency is kept, the grey
// ICC profile dropped.
void GreyToRGB(Document& document);

} // namespace host
