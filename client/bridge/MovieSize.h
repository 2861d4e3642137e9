#pragma once

// The movie's size in pixels: the window's client area outside full screen, and the player's size
// when full screen ends.
constexpr int kMovieWidth = 960;
constexpr int kMovieHeight = 540;
