/*
 * Checks the closed-form exponential and logarithm of rigid motions, and their product, inverse
 * and point mapping, against plain 4 x 4 matrix arithmetic. A shared set of tangent vectors, drawn
 * from a fixed seed, feeds the tests. Tangent vectors hold the rotation in their first three
 * entries and the translation in the last three, whereas to_vector puts the translation first and
 * the quaternion's w at index 6.
 */
#include "kestrel/util/se3quat.h"

#include <random>

#include <gtest/gtest.h>
#include <unsupported/Eigen/MatrixFunctions>

namespace kestrel {
namespace util {
namespace {

using vector6 = se3quat::vector6;

// The exponential of the 4 x 4 generator [[omega]x upsilon; 0 0], the definition the closed
// forms must reproduce.
Eigen::Matrix4d generator_exp(const vector6& xi) {
    Eigen::Matrix4d g = Eigen::Matrix4d::Zero();
    g.block<3, 3>(0, 0) = skew(xi.head<3>());
    g.block<3, 1>(0, 3) = xi.tail<3>();
    return g.exp();
}

// Tangent vectors with rotation angles from 0 over the series range to close to pi.
std::vector<vector6> tangent_cases() {
    std::mt19937 engine(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<vector6> cases;
    // Ten angles with three random axes each give 30 cases, in order of angle. The last test picks
    // one by index, so a change to this list changes which case it uses.
    for (const double angle : {0.0, 1e-9, 1e-6, 5e-5, 1.5e-4, 1e-2, 0.5, 1.5, 2.5, 3.1}) {
        for (int k = 0; k < 3; ++k) {
            const Eigen::Vector3d axis =
                Eigen::Vector3d(uniform(engine), uniform(engine), uniform(engine)).normalized();
            vector6 xi;
            // At angle 0 this is the zero vector whatever the axis, which leaves a pure
            // translation.
            xi.head<3>() = angle * axis;
            xi.tail<3>() = Eigen::Vector3d(uniform(engine), uniform(engine), uniform(engine)) * 2.0;
            cases.push_back(xi);
        }
    }
    return cases;
}

TEST(se3quat, exp_matches_matrix_exponential_and_log_inverts_it) {
    for (const auto& xi : tangent_cases()) {
        const se3quat pose = se3quat::exp(xi);
        EXPECT_TRUE(pose.to_homogeneous_matrix().isApprox(generator_exp(xi), 1e-12))
            << xi.transpose();
        // Getting xi itself back relies on the angles staying below pi. A larger angle would come
        // back as the shorter rotation about the opposite axis, and only the poses would agree.
        EXPECT_NEAR((pose.log() - xi).norm(), 0.0, 1e-11) << xi.transpose();
        EXPECT_NEAR(
            (se3quat::exp(pose.log()).to_homogeneous_matrix() - pose.to_homogeneous_matrix())
                .norm(),
            0.0, 1e-12);
    }
}

TEST(se3quat, product_inverse_and_map_agree_with_matrices) {
    const auto cases = tangent_cases();
    // Neighbours share an angle or have adjacent ones, so products also mix the small and the
    // large angles where the list steps up.
    for (size_t i = 0; i + 1 < cases.size(); ++i) {
        const se3quat a = se3quat::exp(cases[i]);
        const se3quat b = se3quat::exp(cases[i + 1]);
        const Eigen::Matrix4d A = a.to_homogeneous_matrix();
        const Eigen::Matrix4d B = b.to_homogeneous_matrix();
        EXPECT_TRUE((a * b).to_homogeneous_matrix().isApprox(A * B, 1e-12));
        EXPECT_TRUE(a.inverse().to_homogeneous_matrix().isApprox(A.inverse(), 1e-12));
        const Eigen::Vector3d x(0.3, -1.2, 4.0);
        EXPECT_TRUE(a.map(x).isApprox((A * x.homogeneous()).head<3>(), 1e-12));
        // The compound form is run on a copy, since a is const and its matrix A is still the
        // reference.
        se3quat c = a;
        c *= b;
        EXPECT_TRUE(c.to_homogeneous_matrix().isApprox(A * B, 1e-12));
    }
}

TEST(se3quat, identity_vector_form_and_quaternion_sign) {
    const se3quat identity;
    // A tolerance of 0.0 demands exact values: a default pose may carry no rounding error at all.
    EXPECT_TRUE(identity.to_homogeneous_matrix().isIdentity(0.0));
    EXPECT_TRUE(identity.log().isZero(0.0));

    // -q is the same rotation; the canonical form keeps w >= 0 and the log stays below pi.
    const Eigen::Quaterniond q(Eigen::AngleAxisd(3.0, Eigen::Vector3d::UnitY()));
    // Here w is cos(1.5), about 0.07, so the negated quaternion has w of about -0.07 and has to be
    // flipped on construction. Left as it is, it would stand for an angle of 2 pi - 3, about 3.28,
    // instead of 3.
    const se3quat flipped(Eigen::Quaterniond(-q.coeffs()), Eigen::Vector3d(1, 2, 3));
    EXPECT_GE(flipped.rotation().w(), 0.0);
    EXPECT_NEAR(flipped.log().head<3>().norm(), 3.0, 1e-12);

    // Index 20 is 6 * 3 + 2, the third vector at angle 0.5, so both the rotation and the
    // translation are far from zero.
    const se3quat pose = se3quat::exp(tangent_cases()[20]);
    const se3quat back = se3quat::from_vector(pose.to_vector());
    EXPECT_TRUE(back.to_homogeneous_matrix().isApprox(pose.to_homogeneous_matrix(), 1e-15));
    EXPECT_EQ(Eigen::Vector3d(pose.to_vector().head<3>()), pose.translation());
    EXPECT_EQ(pose.to_vector()(6), pose.rotation().w());
}

}  // namespace
}  // namespace util
}  // namespace kestrel
