// evaluate_trajectory: compares an estimated TUM trajectory with the ground truth.

#include <fstream>
#include <iostream>
#include <string>

#include <fmt/format.h>
#include <cxxopts.hpp>
#include <nlohmann/json.hpp>

#include "tools/evaluate_trajectory/trajectory_evaluation.h"
#include "tools/evaluate_trajectory/trajectory_file.h"

namespace {

using kestrel::tools::evaluation_result;

// Prints the summary for a reader. tracked_fraction is a ratio, so 450 matches of 500 ground-truth
// poses are stored as 0.9 and shown as 90.0 %.
void print_result(const evaluation_result& r) {
    std::cout << fmt::format("matched poses: {} of {} ground-truth poses ({:.1f} % tracked)\n",
                             r.ate.num_matched, r.ate.num_ground_truth,
                             100.0 * r.ate.tracked_fraction)
              << fmt::format("scale: {:.6g}\n", r.ate.scale)
              << fmt::format("ATE rmse: {:.6g}\n", r.ate.rmse)
              << fmt::format("ATE mean: {:.6g}\n", r.ate.mean)
              << fmt::format("ATE median: {:.6g}\n", r.ate.median)
              << fmt::format("ATE max: {:.6g}\n", r.ate.max);
    // rpe.distance keeps its default of 0 when the relative error was not computed, so it doubles
    // as the "was computed" flag. A positive distance with 0 pairs still prints, with zero errors:
    // the path was then too short for a single pair.
    if (r.rpe.distance > 0.0) {
        std::cout << fmt::format("RPE over {:g}: {} pairs\n", r.rpe.distance, r.rpe.num_pairs)
                  << fmt::format("RPE translation rmse: {:.6g}\n", r.rpe.translation_rmse)
                  << fmt::format("RPE translation mean: {:.6g}\n", r.rpe.translation_mean)
                  << fmt::format("RPE rotation rmse [deg]: {:.6g}\n", r.rpe.rotation_rmse_deg);
    }
}

// Holds more than the printed text: the alignment matrix, the largest relative translation error
// and the mean rotation error. The "rpe" object is written even when that error was left out, with
// distance 0 and zeros, so a consumer has to look at "distance" or "pairs" first.
nlohmann::json to_json(const evaluation_result& r) {
    // The 4x4 matrix becomes one flat array of 16 numbers, row by row. The explicit loops fix that
    // order whatever Eigen's storage order is (column-major by default); the translation ends up
    // at indices 3, 7 and 11.
    nlohmann::json alignment = nlohmann::json::array();
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            alignment.push_back(r.ate.alignment(row, col));
        }
    }
    // nlohmann::json turns a braced list into an object when each element is a pair starting with
    // a string, so every entry here must keep its string key.
    return {{"matched", r.ate.num_matched},
            {"ground_truth", r.ate.num_ground_truth},
            {"tracked_fraction", r.ate.tracked_fraction},
            {"scale", r.ate.scale},
            {"alignment", alignment},
            {"ate",
             {{"rmse", r.ate.rmse},
              {"mean", r.ate.mean},
              {"median", r.ate.median},
              {"max", r.ate.max}}},
            {"rpe",
             {{"distance", r.rpe.distance},
              {"pairs", r.rpe.num_pairs},
              {"translation_rmse", r.rpe.translation_rmse},
              {"translation_mean", r.rpe.translation_mean},
              {"translation_max", r.rpe.translation_max},
              {"rotation_rmse_deg", r.rpe.rotation_rmse_deg},
              {"rotation_mean_deg", r.rpe.rotation_mean_deg}}}};
}

}  // namespace

// Parses the options, reads both trajectories, evaluates, prints and optionally writes JSON.
// Returns 0 for success and for --help, 1 for bad arguments, unreadable input, a failed evaluation
// or a JSON file that cannot be written.
int main(int argc, char* argv[]) {
    cxxopts::Options options("evaluate_trajectory",
                             "Absolute and relative trajectory error of an estimated TUM "
                             "trajectory against the ground truth");
    // clang-format off
    options.add_options()
        ("h,help", "produce help message")
        ("g,ground-truth", "ground-truth trajectory file", cxxopts::value<std::string>())
        ("e,estimate", "estimated trajectory file (TUM format)", cxxopts::value<std::string>())
        ("gt-format", "ground-truth format: TUM or KITTI",
         cxxopts::value<std::string>()->default_value("TUM"))
        ("fps", "frame rate that stamps the lines of a KITTI ground truth",
         cxxopts::value<double>()->default_value("30"))
        ("max-time-diff", "largest timestamp difference of matched poses [s]",
         cxxopts::value<double>()->default_value("0.01"))
        ("rpe-distance", "travelled distance of the relative pose error (0: none)",
         cxxopts::value<double>()->default_value("1"))
        ("no-scale", "align by a rigid transform instead of a similarity")
        ("json", "also write the results to this JSON file", cxxopts::value<std::string>());
    // clang-format on

    try {
        // Parsing sits inside the try block because cxxopts reports unknown options and bad values
        // by exceptions, which then end as a message and exit code 1.
        const auto args = options.parse(argc, argv);
        // Tested before the required options, so that --help works alone.
        if (args.count("help")) {
            std::cout << options.help() << std::endl;
            return 0;
        }
        if (!args.count("ground-truth") || !args.count("estimate")) {
            std::cerr << "ground-truth and estimate are required\n" << options.help() << std::endl;
            return 1;
        }
        // Compared exactly and case-sensitively: "kitti" is rejected as unknown.
        const auto format = args["gt-format"].as<std::string>();
        kestrel::tools::pose_list ground_truth;
        if (format == "TUM") {
            ground_truth =
                kestrel::tools::read_tum_trajectory(args["ground-truth"].as<std::string>());
        } else if (format == "KITTI") {
            ground_truth = kestrel::tools::read_kitti_trajectory(
                args["ground-truth"].as<std::string>(), args["fps"].as<double>());
        } else {
            std::cerr << "unknown ground-truth format: " << format << std::endl;
            return 1;
        }
        // The estimate is read as TUM whatever --gt-format says; that option and --fps concern the
        // ground truth only.
        const auto estimate =
            kestrel::tools::read_tum_trajectory(args["estimate"].as<std::string>());

        kestrel::tools::evaluation_options settings;
        settings.max_time_difference = args["max-time-diff"].as<double>();
        settings.rpe_distance = args["rpe-distance"].as<double>();
        // The flag is negative and the setting positive, hence the inversion: without --no-scale
        // the alignment estimates a scale too.
        settings.with_scale = !args.count("no-scale");
        const auto result = kestrel::tools::evaluate_trajectory(estimate, ground_truth, settings);
        // Printed before the JSON file is opened, so the results are on the console even if
        // writing that file fails.
        print_result(result);

        if (args.count("json")) {
            std::ofstream file(args["json"].as<std::string>());
            file << to_json(result).dump(2) << "\n";
            // A failed open leaves the stream in a failed state and the output above does nothing,
            // so this test also covers a path that cannot be created.
            if (!file) {
                std::cerr << "cannot write " << args["json"].as<std::string>() << std::endl;
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}
