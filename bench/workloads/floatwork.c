/* Floating point: an n-body simulation and a Mandelbrot set. */
#include <math.h>
#include <stdio.h>

#define BODIES 5
static double x[BODIES], y[BODIES], z[BODIES], vx[BODIES], vy[BODIES], vz[BODIES], m[BODIES];

/* Visits each pair of bodies once (j > i, so 10 pairs for 5 bodies) and applies the pull to both
   with opposite signs. */
static void nbody(int steps) {
    for (int i = 0; i < BODIES; ++i) {
        x[i] = i * 1.1; y[i] = i * 0.7; z[i] = i * 0.3;
        vx[i] = 0.01 * i; vy[i] = -0.02 * i; vz[i] = 0.005; m[i] = 1.0 + i;
    }
    const double dt = 0.001;
    for (int s = 0; s < steps; ++s) {
        for (int i = 0; i < BODIES; ++i)
            for (int j = i + 1; j < BODIES; ++j) {
                double dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
                /* The added 0.01 keeps d2 above zero, so bodies that meet cause no division by
                   zero. */
                double d2 = dx * dx + dy * dy + dz * dz + 0.01;
                double mag = dt / (d2 * sqrt(d2));
                vx[i] -= dx * m[j] * mag; vy[i] -= dy * m[j] * mag; vz[i] -= dz * m[j] * mag;
                vx[j] += dx * m[i] * mag; vy[j] += dy * m[i] * mag; vz[j] += dz * m[i] * mag;
            }
        /* Positions move only after all pairs are done, so every pair in a step sees the same
           positions. */
        for (int i = 0; i < BODIES; ++i) { x[i] += dt * vx[i]; y[i] += dt * vy[i]; z[i] += dt * vz[i]; }
    }
}

static long mandelbrot(int size, int iterations) {
    long inside = 0;
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px) {
            /* Maps pixels to the plane: with size 1200, px 0 gives -2.0 and px 600 gives -0.75. */
            float cr = 2.5f * px / size - 2.0f, ci = 2.5f * py / size - 1.25f;
            float zr = 0, zi = 0;
            int k = 0;
            while (k < iterations && zr * zr + zi * zi < 4.0f) {
                /* Held in t because the next line still needs the old zr. */
                float t = zr * zr - zi * zi + cr;
                zi = 2 * zr * zi + ci;
                zr = t;
                ++k;
            }
            /* Adds 1 only for a point that stayed bounded through all iterations. */
            inside += k == iterations;
        }
    return inside;
}

int main(void) {
    nbody(3000000);
    long inside = mandelbrot(1200, 200);
    printf("x0 %.6f inside %ld\n", x[0], inside);
    return 0;
}
