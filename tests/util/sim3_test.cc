/*
 * Checks similarity transforms (rotation, translation and scale) against 4 x 4 matrix arithmetic,
 * numeric derivatives and the rigid motions of se3quat. Tangent vectors hold the rotation in
 * entries 0 to 2, the translation in 3 to 5 and the log of the scale in entry 6. One fixed-seed
 * grid of such vectors feeds the tests, so that each pairing of small and large angle and scale is
 * reached.
 */
#include "kestrel/util/sim3.h"

#include <random>

#include <gtest/gtest.h>
#include <unsupported/Eigen/MatrixFunctions>

#include "kestrel/util/se3quat.h"

namespace kestrel {
namespace util {
namespace {

using vector7 = sim3::vector7;

// The exponential of the generator [[omega]x + sigma I, upsilon; 0 0].
Eigen::Matrix4d generator_exp(const vector7& xi) {
    Eigen::Matrix4d g = Eigen::Matrix4d::Zero();
    // The diagonal term commutes with the skew part, so the upper-left block of the exponential is
    // exp(sigma) times a rotation.
    g.block<3, 3>(0, 0) = skew(xi.head<3>()) + xi(6) * Eigen::Matrix3d::Identity();
    g.block<3, 1>(0, 3) = xi.segment<3>(3);
    return g.exp();
}

// Every combination of small, series-range and large rotation angles and log scales.
std::vector<vector7> tangent_cases() {
    std::mt19937 engine(11);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<vector7> cases;
    // Six angles by six log scales give 36 cases, with sigma changing fastest. Cases six apart
    // therefore share a sigma and differ in angle.
    for (const double angle : {0.0, 1e-8, 5e-5, 2e-4, 0.7, 2.9}) {
        for (const double sigma : {0.0, 1e-9, -4e-4, 2e-3, -0.4, 1.2}) {
            const Eigen::Vector3d axis =
                Eigen::Vector3d(uniform(engine), uniform(engine), uniform(engine)).normalized();
            vector7 xi;
            xi.head<3>() = angle * axis;
            xi.segment<3>(3) = Eigen::Vector3d(uniform(engine), uniform(engine), uniform(engine));
            xi(6) = sigma;
            cases.push_back(xi);
        }
    }
    return cases;
}

TEST(sim3, exp_matches_matrix_exponential_and_log_inverts_it) {
    for (const auto& xi : tangent_cases()) {
        const sim3 sim = sim3::exp(xi);
        EXPECT_TRUE(sim.to_homogeneous_matrix().isApprox(generator_exp(xi), 1e-11))
            << xi.transpose() << "\n"
            << sim.to_homogeneous_matrix() << "\n"
            << generator_exp(xi);
        // The tolerance is multiplied by the scale, which makes it a relative one: scales here run
        // from exp(-0.4), about 0.67, to exp(1.2), about 3.32.
        EXPECT_NEAR(sim.scale(), std::exp(xi(6)), 1e-15 * sim.scale());
        EXPECT_NEAR((sim.log() - xi).norm(), 0.0, 1e-10) << xi.transpose();
    }
}

TEST(sim3, product_inverse_and_map_agree_with_matrices) {
    const auto cases = tangent_cases();
    for (size_t i = 0; i + 1 < cases.size(); ++i) {
        const sim3 a = sim3::exp(cases[i]);
        const sim3 b = sim3::exp(cases[i + 1]);
        const Eigen::Matrix4d A = a.to_homogeneous_matrix();
        const Eigen::Matrix4d B = b.to_homogeneous_matrix();
        EXPECT_TRUE((a * b).to_homogeneous_matrix().isApprox(A * B, 1e-12));
        EXPECT_TRUE(a.inverse().to_homogeneous_matrix().isApprox(A.inverse(), 1e-12));
        // Going through the log checks the scale as well: it is zero only if rotation, translation
        // and log scale all cancel.
        EXPECT_NEAR((a * a.inverse()).log().norm(), 0.0, 1e-12);
        const Eigen::Vector3d x(-0.5, 2.0, 1.5);
        EXPECT_TRUE(a.map(x).isApprox((A * x.homogeneous()).head<3>(), 1e-12));
    }
}

// Ad moves a tangent vector through conjugation, S exp(xi) S^-1 = exp(Ad xi); the inverse left
// Jacobian is the derivative of log(exp(delta) exp(xi)) at delta = 0, here by central
// differences, in every branch of the angle and scale table.
TEST(sim3, adjoint_conjugates_and_left_jacobian_inverse_differentiates_log) {
    const auto cases = tangent_cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const vector7& xi = cases[i];
        // An offset of 7 in rows of six moves to another angle and another sigma, so s differs
        // from xi in both. The modulo wraps the end of the list: case 35 is paired with case 42 -
        // 36 = 6.
        const sim3 s = sim3::exp(cases[(i + 7) % cases.size()]);
        const vector7 small_xi = 0.3 * xi;
        EXPECT_TRUE((s * sim3::exp(small_xi) * s.inverse())
                        .to_homogeneous_matrix()
                        .isApprox(sim3::exp(s.adjoint() * small_xi).to_homogeneous_matrix(), 1e-10))
            << xi.transpose();

        // Central differences have an error of the order of step squared, 1e-12, and rounding adds
        // roughly 1e-16 / 1e-6 = 1e-10. Both lie well under the tolerance of 1e-6 used below.
        constexpr double step = 1e-6;
        const sim3 at = sim3::exp(xi);
        sim3::matrix7 numeric;
        for (int k = 0; k < 7; ++k) {
            const vector7 delta = step * vector7::Unit(k);
            // The step is multiplied on the left, which is what makes this the left Jacobian's
            // inverse; on the right it would give a different matrix. The largest angle, 2.9,
            // leaves enough room below pi that a step of 1e-6 cannot make the log jump.
            numeric.col(k) =
                ((sim3::exp(delta) * at).log() - (sim3::exp(-delta) * at).log()) / (2.0 * step);
        }
        const sim3::matrix7 analytic = sim3::left_jacobian_inverse(xi);
        // The bound grows with the size of the matrix, and the added 1 keeps it usable when the
        // norm is small.
        EXPECT_LT((analytic - numeric).norm(), 1e-6 * (1.0 + numeric.norm()))
            << xi.transpose() << "\n"
            << analytic << "\n\n"
            << numeric;
    }
}

TEST(sim3, unit_scale_agrees_with_rigid_motion) {
    // With sigma = 0 the similarity's exponential is the rigid one.
    for (const auto& xi : tangent_cases()) {
        // An exact comparison is enough, because sigma is stored straight from the literal 0.0.
        // One case per angle passes, six in all.
        if (xi(6) != 0.0) {
            continue;
        }
        // The first six entries have the same order in both types, so dropping sigma gives the
        // rigid tangent vector.
        const se3quat::vector6 rigid = xi.head<6>();
        EXPECT_TRUE(sim3::exp(xi).to_homogeneous_matrix().isApprox(
            se3quat::exp(rigid).to_homogeneous_matrix(), 1e-13));
    }
    const sim3 identity;
    EXPECT_TRUE(identity.to_homogeneous_matrix().isIdentity(0.0));
    EXPECT_TRUE(identity.log().isZero(0.0));
}

}  // namespace
}  // namespace util
}  // namespace kestrel
