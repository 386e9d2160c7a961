/*
 * Renders a grey image by summing layers in a signed float field: multi-scale noise, blurred
 * shapes and fine grain. One random generator runs through all the steps, so adding, removing or
 * reordering a draw changes everything drawn after it. Conversion to 8 bits comes last, so
 * clipping happens once, on the finished sum.
 */
#include "tests/support/natural_image.h"

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace kestrel {
namespace testing {
namespace {

// Sum of smooth random fields at halving scales, with amplitude proportional to the scale.
cv::Mat render_noise(const int cols, const int rows, cv::RNG& rng) {
    cv::Mat sum = cv::Mat::zeros(rows, cols, CV_32F);
    float amplitude = 50.0f;
    for (int cell = 128; cell >= 2; cell /= 2) {
        // The two extra nodes make the enlarged grid cover the image even when its size is no
        // multiple of the cell: 650 columns with cell 128 give 7 nodes and 768 pixels, which are
        // then cropped.
        cv::Mat coarse(rows / cell + 2, cols / cell + 2, CV_32F);
        rng.fill(coarse, cv::RNG::UNIFORM, -amplitude, amplitude);
        cv::Mat fine;
        cv::resize(coarse, fine, cv::Size((coarse.cols - 1) * cell, (coarse.rows - 1) * cell), 0, 0,
                   cv::INTER_CUBIC);
        sum += fine(cv::Rect(0, 0, cols, rows));
        // Seven scales are summed, from cell 128 at amplitude 50 down to cell 2 at about 8.9.
        amplitude *= 0.75f;
    }
    return sum;
}

void draw_shapes(cv::Mat& canvas, cv::RNG& rng) {
    const int cols = canvas.cols;
    const int rows = canvas.rows;
    // A 640 x 480 image gets 204 shapes; one of fewer than 1500 pixels gets none.
    const int num_shapes = cols * rows / 1500;
    for (int s = 0; s < num_shapes; ++s) {
        // An offset around zero, not a final grey level. Within this layer a later shape
        // overwrites the earlier ones it covers.
        const cv::Scalar grey(rng.uniform(-90.0, 90.0));
        const cv::Point centre(rng.uniform(0, cols), rng.uniform(0, rows));
        // Uniform in the logarithm, so small shapes are common: about half the extents fall below
        // 14.5, the geometric mean of 3 and 70.
        const int extent = static_cast<int>(std::exp(rng.uniform(std::log(3.0), std::log(70.0))));
        const int line_type = rng.uniform(0, 2) == 0 ? cv::LINE_AA : cv::LINE_8;
        switch (rng.uniform(0, 4)) {
            case 0:
                cv::circle(canvas, centre, extent, grey, cv::FILLED, line_type);
                break;
            case 1: {
                const cv::RotatedRect box(
                    centre,
                    cv::Size2f(static_cast<float>(extent), static_cast<float>(rng.uniform(2, 70))),
                    rng.uniform(0.0f, 180.0f));
                cv::Point2f corners[4];
                box.points(corners);
                std::vector<cv::Point> polygon(corners, corners + 4);
                cv::fillConvexPoly(canvas, polygon, grey, line_type);
                break;
            }
            case 2: {
                std::vector<cv::Point> polygon;
                // Five random corners may form a concave or self-crossing outline, hence fillPoly
                // instead of the fillConvexPoly used for the box.
                for (int k = 0; k < 5; ++k) {
                    polygon.emplace_back(centre.x + rng.uniform(-extent, extent + 1),
                                         centre.y + rng.uniform(-extent, extent + 1));
                }
                cv::fillPoly(canvas, std::vector<std::vector<cv::Point>>{polygon}, grey, line_type);
                break;
            }
            default:
                cv::line(canvas, centre,
                         centre + cv::Point(rng.uniform(-2 * extent, 2 * extent + 1),
                                            rng.uniform(-2 * extent, 2 * extent + 1)),
                         grey, rng.uniform(1, 4), line_type);
                break;
        }
    }
}

}  // namespace

cv::Mat render_natural_image(const int cols, const int rows, const std::uint64_t seed) {
    cv::RNG rng(seed);
    cv::Mat field = render_noise(cols, rows, rng);
    // Shapes are drawn on their own layer, softened a little, and added to the texture.
    cv::Mat shapes = cv::Mat::zeros(rows, cols, CV_32F);
    draw_shapes(shapes, rng);
    cv::Mat soft;
    cv::GaussianBlur(shapes, soft, cv::Size(3, 3), 0.7);
    field += soft;
    cv::Mat grain(rows, cols, CV_32F);
    rng.fill(grain, cv::RNG::NORMAL, 0.0, 3.0);
    field += grain;
    // Moves the field, which varies around zero, to mid-grey.
    field += 128.0f;

    cv::Mat image;
    // convertTo rounds and saturates, so sums outside [0, 255] clip instead of wrapping round.
    field.convertTo(image, CV_8U);
    return image;
}

}  // namespace testing
}  // namespace kestrel
