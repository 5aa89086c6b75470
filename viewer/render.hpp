// Painting one picture of the Mandelbrot set into the window.
#pragma once

namespace genv {
class canvas;
}

// Paints the view tx1..tx2 by ty1..ty2 (base units) into `gout`, column by
// column from the left, presenting the window after every column.
void mandelbrot(double tx1, double tx2, double ty1, double ty2);

// The same, into any canvas of XX by YY pixels.
void mandelbrot(genv::canvas& out, double tx1, double tx2, double ty1, double ty2);
