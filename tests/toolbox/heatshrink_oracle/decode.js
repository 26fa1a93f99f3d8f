// An independent decoder for the toolbox tests: decodes heatshrink data (no header) with the
// given window and look-ahead sizes.
//   node decode.js WINDOW_BITS LOOKAHEAD_BITS INPUT OUTPUT
"use strict";
const fs = require("fs");
const { HeatshrinkDecoder } = require("heatshrink-ts");

const [window, lookahead, input, output] = process.argv.slice(2);
const decoder = new HeatshrinkDecoder(Number(window), Number(lookahead), 1024);
decoder.process(fs.readFileSync(input));
fs.writeFileSync(output, Buffer.from(decoder.getOutput()));
