/*
 * Paints a random but repeatable image rich in corners at many scales. The image is filled with
 * panels from left to right, each a soft gradient covered with shapes from large to small, and
 * smooth noise is then added over the whole. One random engine is passed through all the steps, so
 * an extra or reordered draw anywhere changes everything painted after it for the same seed.
 */
#include "tools/render_sequence/procedural_texture.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include <opencv2/imgproc.hpp>

namespace kestrel {
namespace tools {

namespace {

using engine = std::mt19937;

double uniform(engine& rng, double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(rng);
}

// Both ends are included, unlike the upper end of uniform.
int uniform_int(engine& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

// Sum of value-noise octaves in [-1, 1] (roughly), one float channel.
cv::Mat value_noise(int cols, int rows, engine& rng) {
    cv::Mat sum(rows, cols, CV_32F, cv::Scalar(0));
    double total = 0.0;
    // Seven octaves, with cells of 256, 128, 64, 32, 16, 8 and 4 texels.
    for (int cell = 256; cell >= 4; cell /= 2) {
        // Three extra grid points leave a spare cell on each side of the crop taken below. For
        // 1000 columns and cells of 256 the grid has 6 points and is enlarged to 1536 columns, of
        // which 256 to 1255 are used.
        const int grid_cols = cols / cell + 3;
        const int grid_rows = rows / cell + 3;
        cv::Mat grid(grid_rows, grid_cols, CV_32F);
        for (int r = 0; r < grid_rows; ++r) {
            for (int c = 0; c < grid_cols; ++c) {
                grid.at<float>(r, c) = static_cast<float>(uniform(rng, -1.0, 1.0));
            }
        }
        cv::Mat upsampled;
        cv::resize(grid, upsampled, cv::Size(grid_cols * cell, grid_rows * cell), 0, 0,
                   cv::INTER_CUBIC);
        // The square root of the cell size favours coarse structure: weight 16 for cells of 256
        // texels, 2 for cells of 4.
        const double amplitude = std::pow(static_cast<double>(cell), 0.5);
        sum += amplitude * upsampled(cv::Rect(cell, cell, cols, rows));
        total += amplitude;
    }
    // Dividing by the sum of the weights makes this a weighted mean of the octaves. Cubic
    // interpolation can overshoot its grid values, so results slightly beyond 1 are possible.
    return sum / total;
}

cv::Scalar random_colour(engine& rng) {
    return cv::Scalar(uniform(rng, 0, 255), uniform(rng, 0, 255), uniform(rng, 0, 255));
}

// A colour far in brightness from the panel's base, so that shapes give strong corners.
cv::Scalar contrasting_colour(engine& rng, const cv::Scalar& base) {
    const double base_level = (base[0] + base[1] + base[2]) / 3.0;
    // A bright base gets a dark shape and the reverse. After the shift of up to 60 per channel
    // below, a shape on a bright base has no channel above 150, and one on a dark base none below
    // 105.
    const double target = base_level > 128.0 ? uniform(rng, 0, 90) : uniform(rng, 165, 255);
    cv::Scalar colour;
    for (int c = 0; c < 3; ++c) {
        colour[c] = std::clamp(target + uniform(rng, -60, 60), 0.0, 255.0);
    }
    return colour;
}

void draw_shape(cv::Mat& image, const cv::Rect& panel, int style, double size, engine& rng,
                const cv::Scalar& base) {
    // Only the centre is kept inside the panel. Shapes may reach into neighbouring panels, where
    // the gradient of a panel painted later covers them again.
    const cv::Point centre(uniform_int(rng, panel.x, panel.x + panel.width - 1),
                           uniform_int(rng, panel.y, panel.y + panel.height - 1));
    const cv::Scalar colour = contrasting_colour(rng, base);
    const int half = std::max(2, static_cast<int>(size / 2));
    // A panel mixes three neighbouring kinds of shape out of five: style 4 gives text, circles and
    // boxes.
    switch ((style + uniform_int(rng, 0, 2)) % 5) {
        case 0:
            cv::circle(image, centre, half, colour, cv::FILLED, cv::LINE_AA);
            break;
        case 1: {
            const cv::RotatedRect box(centre, cv::Size2f(size, size * uniform(rng, 0.3, 1.0)),
                                      static_cast<float>(uniform(rng, 0, 180)));
            cv::Point2f corners[4];
            box.points(corners);
            std::vector<cv::Point> polygon(corners, corners + 4);
            cv::fillConvexPoly(image, polygon, colour, cv::LINE_AA);
            break;
        }
        case 2: {
            std::vector<cv::Point> triangle;
            for (int k = 0; k < 3; ++k) {
                triangle.emplace_back(centre.x + uniform_int(rng, -half, half),
                                      centre.y + uniform_int(rng, -half, half));
            }
            cv::fillConvexPoly(image, triangle, colour, cv::LINE_AA);
            break;
        }
        case 3: {
            const double angle = uniform(rng, 0, M_PI);
            // Half a turn of angles is enough, as the line extends equally to both sides of the
            // centre.
            const cv::Point offset(static_cast<int>(half * std::cos(angle)),
                                   static_cast<int>(half * std::sin(angle)));
            cv::line(image, centre - offset, centre + offset, colour,
                     std::max(1, static_cast<int>(size / 8)), cv::LINE_AA);
            break;
        }
        default: {
            std::string word;
            for (int k = uniform_int(rng, 1, 3); k > 0; --k) {
                word.push_back(static_cast<char>('A' + uniform_int(rng, 0, 25)));
            }
            // putText takes the lower left corner of the text, so the word starts at the centre
            // point instead of being centred on it.
            cv::putText(image, word, centre, cv::FONT_HERSHEY_SIMPLEX, size / 30.0, colour,
                        std::max(1, static_cast<int>(size / 12)), cv::LINE_AA);
            break;
        }
    }
}

void paint_panel(cv::Mat& image, const cv::Rect& panel, engine& rng) {
    const cv::Scalar base = random_colour(rng);
    const cv::Scalar other = random_colour(rng);
    // A linear gradient between two colours in a random direction.
    const double angle = uniform(rng, 0, 2 * M_PI);
    // Scaling by the panel's size makes the gradient span the panel whatever its shape. Diagonal
    // directions take w to between about -0.21 and 1.21, which saturate_cast absorbs. The factor
    // 0.4 keeps the colours near base, against which the shapes' contrast is chosen.
    const double dx = std::cos(angle) / panel.width;
    const double dy = std::sin(angle) / panel.height;
    for (int r = panel.y; r < panel.y + panel.height; ++r) {
        auto* row = image.ptr<cv::Vec3b>(r);
        for (int c = panel.x; c < panel.x + panel.width; ++c) {
            const double w = 0.5 + 0.5 * ((c - panel.x) * dx + (r - panel.y) * dy);
            for (int k = 0; k < 3; ++k) {
                row[c][k] =
                    cv::saturate_cast<std::uint8_t>(base[k] + 0.4 * w * (other[k] - base[k]));
            }
        }
    }
    // Shapes from large to small; density such that they cover the panel a few times over.
    const int style = uniform_int(rng, 0, 4);
    const double area = static_cast<double>(panel.area());
    // Seven sizes, from 160 down to about 9.5; the small ones come last so that large shapes do
    // not bury them. A panel of 300 x 500 gets 2 shapes at size 160 and 4 at size 100, and the + 1
    // guarantees at least one of each size.
    for (double size = 160.0; size >= 6.0; size /= 1.6) {
        const int count = static_cast<int>(0.35 * area / (size * size * 1.6)) + 1;
        for (int k = 0; k < count; ++k) {
            draw_shape(image, panel, style, size * uniform(rng, 0.7, 1.3), rng, base);
        }
    }
}

}  // namespace

cv::Mat make_procedural_texture(int cols, int rows, std::uint32_t seed) {
    engine rng(seed);
    cv::Mat image(rows, cols, CV_8UC3, cv::Scalar::all(128));

    // Panels about 200 to 400 texels wide, the full height, each split once more at random.
    for (int x = 0; x < cols;) {
        // The last panel takes whatever is left and can be much narrower than 200 texels.
        const int width = std::min(cols - x, uniform_int(rng, 200, 400));
        // The split lies in the middle third of the height, between 300 and 600 for 900 rows, so
        // neither part becomes a thin strip.
        const int split = uniform_int(rng, rows / 3, 2 * rows / 3);
        paint_panel(image, cv::Rect(x, 0, width, split), rng);
        paint_panel(image, cv::Rect(x, split, width, rows - split), rng);
        x += width;
    }

    // Noise in brightness over everything, and a little in colour.
    const cv::Mat brightness = value_noise(cols, rows, rng);
    // Continues with the same engine, so the tint pattern differs from the brightness pattern.
    const cv::Mat tint = value_noise(cols, rows, rng);
    for (int r = 0; r < rows; ++r) {
        auto* row = image.ptr<cv::Vec3b>(r);
        const float* b = brightness.ptr<float>(r);
        const float* t = tint.ptr<float>(r);
        for (int c = 0; c < cols; ++c) {
            // Brightness shifts all three channels together by up to about 70 levels. The tint
            // moves the first and last channels in opposite directions by up to about 25 and
            // leaves the middle one alone; saturate_cast clamps sums outside 0 to 255.
            const float offset = 70.0f * b[c];
            row[c][0] = cv::saturate_cast<std::uint8_t>(row[c][0] + offset + 25.0f * t[c]);
            row[c][1] = cv::saturate_cast<std::uint8_t>(row[c][1] + offset);
            row[c][2] = cv::saturate_cast<std::uint8_t>(row[c][2] + offset - 25.0f * t[c]);
        }
    }
    return image;
}

}  // namespace tools
}  // namespace kestrel
