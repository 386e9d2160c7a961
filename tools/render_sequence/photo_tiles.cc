/*
 * Cuts photographs into equal tiles, ranks them by how many corners they show and returns the best
 * ones in an order that alternates between photographs. Cutting and scoring happen per photograph,
 * ranking over all of them together, and the dealing at the end works only on the tiles that made
 * the cut. A photograph with weak tiles may thus not appear in the result at all.
 */
#include "tools/render_sequence/photo_tiles.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace kestrel {
namespace tools {

namespace {

constexpr int fast_threshold = 20;

struct scored_tile {
    cv::Mat image;
    std::size_t num_corners;
    std::size_t photo;
};

// The FAST corners of the tile's middle three fifths.
std::size_t count_corners(const cv::Mat& tile) {
    cv::Mat gray;
    cv::cvtColor(tile, gray, cv::COLOR_BGR2GRAY);
    // Drops a fifth of the rows at the top and at the bottom; a tile 500 rows high is scored on
    // rows 100 to 399.
    const cv::Mat band = gray.rowRange(gray.rows / 5, gray.rows - gray.rows / 5);
    std::vector<cv::KeyPoint> corners;
    cv::FAST(band, corners, fast_threshold, true);
    return corners.size();
}

// The tiles of one photograph, row by row.
std::vector<scored_tile> cut_photo(const std::string& file, const double aspect,
                                   const cv::Size& tile_size) {
    const cv::Mat photo = cv::imread(file, cv::IMREAD_COLOR);
    if (photo.empty()) {
        throw std::runtime_error("cannot read the texture image " + file);
    }
    int tile_rows = photo.rows;
    int tile_cols = static_cast<int>(std::lround(aspect * tile_rows));
    // Too narrow for a tile of full height, so the width decides instead. With aspect 2, a
    // photograph of 600 x 1000 would need 2000 columns; it gets tiles of 600 x 300, three of them
    // stacked, with 50 rows left over above and below.
    if (photo.cols < tile_cols) {
        tile_cols = photo.cols;
        tile_rows = static_cast<int>(std::lround(tile_cols / aspect));
    }
    const int num_rows = photo.rows / tile_rows;
    const int num_cols = photo.cols / tile_cols;
    // The grid is centred on the photograph.
    const int x0 = (photo.cols - num_cols * tile_cols) / 2;
    const int y0 = (photo.rows - num_rows * tile_rows) / 2;
    std::vector<scored_tile> tiles;
    for (int row = 0; row < num_rows; ++row) {
        for (int col = 0; col < num_cols; ++col) {
            const cv::Rect area(x0 + col * tile_cols, y0 + row * tile_rows, tile_cols, tile_rows);
            cv::Mat tile;
            cv::resize(photo(area), tile, tile_size, 0, 0, cv::INTER_AREA);
            // Scored after resizing, since shrinking removes fine corners. The photo index 0 is a
            // placeholder that cut_photo_tiles overwrites.
            tiles.push_back({tile, count_corners(tile), 0});
        }
    }
    return tiles;
}

}  // namespace

std::vector<cv::Mat> cut_photo_tiles(const std::vector<std::string>& files, const double aspect,
                                     const std::size_t count, const cv::Size& tile_size) {
    if (!(aspect > 0.0) || tile_size.area() <= 0) {
        throw std::invalid_argument("photo tiles need a positive aspect and size");
    }
    std::vector<scored_tile> tiles;
    for (std::size_t photo = 0; photo < files.size(); ++photo) {
        for (auto& tile : cut_photo(files[photo], aspect, tile_size)) {
            tile.photo = photo;
            tiles.push_back(std::move(tile));
        }
    }
    // Checked before ranking, because the loop below reads the first count entries.
    if (tiles.size() < count) {
        throw std::invalid_argument("the photographs give " + std::to_string(tiles.size()) +
                                    " tiles, " + std::to_string(count) + " are needed");
    }
    // The best tiles over all photographs (ties in photograph order), then dealt out one of
    // each photograph in turn, each one's best first.
    std::stable_sort(tiles.begin(), tiles.end(), [](const scored_tile& a, const scored_tile& b) {
        return a.num_corners > b.num_corners;
    });
    // Photographs in the order of their best tile.
    std::vector<std::vector<cv::Mat>> by_photo;
    // files.size() marks a photograph without a place yet, as no real place can reach that value.
    std::vector<std::size_t> place_of_photo(files.size(), files.size());
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t& place = place_of_photo[tiles[k].photo];
        if (place == files.size()) {
            place = by_photo.size();
            by_photo.emplace_back();
        }
        by_photo[place].push_back(tiles[k].image);
    }
    std::vector<cv::Mat> result;
    // Ends because by_photo holds exactly count tiles. With the ranking A1, A2, B1 the result is
    // A1, B1, A2; once B has run out, A fills the remaining turns.
    for (std::size_t turn = 0; result.size() < count; ++turn) {
        for (const auto& photo_tiles : by_photo) {
            if (turn < photo_tiles.size()) {
                result.push_back(photo_tiles[turn]);
            }
        }
    }
    return result;
}

}  // namespace tools
}  // namespace kestrel
