// Fragment shader generation of the GL program: the display transform, the
// projections of the display modes, the crop, sampling and colour.
#include <charconv>
#include <cstdio>

#include "media/render/gl/fisheye_constants.h"
#include "media/render/gl/gl_program.h"
#include "util/log/log.h"

namespace kmedia::render {

namespace {

const char kTag[] = "GLProgram";
// GLSL accepts a #version directive only ahead of everything else, so this text has to begin every
// shader string. The highp default applies to each float that carries no precision of its own; the
// dewarp function overrides it with mediump.
const char kHeader[] = "#version 100\nprecision highp float;\n";

// A GLSL float literal, independent of the process locale (a decimal comma
// would break the shader).
std::string glslFloat(double value, int decimals = -1) {
    // to_chars writes no terminating zero, so the string is built from the range up to result.ptr.
    // The largest float, about 3.4e38, needs 39 digits, the point and 6 decimals in fixed form,
    // which fits in 64 bytes.
    char buffer[64];
    // Without a decimal count this yields the shortest text that reads back as the same double;
    // with one, it yields fixed notation with exactly that many digits.
    auto result = decimals < 0 ? std::to_chars(buffer, buffer + sizeof buffer, value)
                               : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text(buffer, result.ptr);
    // GLSL ES 1.00 does not convert int to float implicitly, so a bare "2" would fail to compile
    // in float arithmetic. 2 becomes "2.0", while "0.5" and "1e-05" are already float literals and
    // stay as they are.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string piText() { return glslFloat(fisheye::kPi); }

// Unrolls a ring of the fisheye circle into a rectangle: tc.x becomes the angle and tc.y the
// radius. At tc.y = 0 rho is 0.5, the rim of the circle; at tc.y = 1 it has shrunk to (1 -
// kRingRadialSpan) / 2. fAngle turns the whole ring.
std::string ringFishEye(int32_t mode, int32_t view) {
    const std::string pi = piText();
    std::string phi;
    if (mode == Ring360) {
        phi = "2.0*" + pi + "*tc.x + fAngle";
    } else if (view == 0) {
        // View 0 covers the angles 0 to pi, half a turn across the full width.
        phi = pi + "*tc.x + fAngle";
    } else {
        // The other view covers the second half: tc.x = 0 gives 2*pi*0.5 = pi and tc.x = 1 gives
        // 2*pi, so it starts where view 0 ends.
        phi = "2.0*" + pi + "*(tc.x / 2.0 + 0.5) + fAngle";
    }
    return "vec2 fishEye(in vec2 tc, in float fAngle){\n"
           "float rho = (1.0 - " + glslFloat(fisheye::kRingRadialSpan) + "*tc.y) / 2.0;\n"
           "float phi = " + phi + ";\n"
           "return vec2(0.5 + rho*cos(phi), 0.5 + rho*sin(phi));\n}\n";
}

// Bakes the constants of kLens into a radial lens model: the distance r from the centre becomes
// the angle atan(r), an odd polynomial in fK1 to fK4 bends it, and the result is scaled back along
// the same direction. The early return for r below 0.01 avoids dividing by r near zero; it is the
// limit thetad / r = 1 of the full formula, so no visible step appears between the two.
std::string lensFishEye() {
    const auto& l = fisheye::kLens;
    return "vec2 fishEye(in vec2 tc, in float fAngle){\n"
           "float fFactorx = " + glslFloat(l.factorX) + ";\nfloat fFactory = " + glslFloat(l.factorY) + ";\n"
           "float fFocalx = " + glslFloat(l.focalX) + ";\nfloat fCenterx = " + glslFloat(l.centerX) + ";\n"
           "float fFocaly = " + glslFloat(l.focalY) + ";\nfloat fCentery = " + glslFloat(l.centerY) + ";\n"
           "float fK1 = " + glslFloat(l.k1) + ";\nfloat fK2 = " + glslFloat(l.k2) + ";\n"
           "float fK3 = " + glslFloat(l.k3) + ";\nfloat fK4 = " + glslFloat(l.k4) + ";\n"
           "float cx = (tc.x - fCenterx) / fFocalx;\nfloat cy = (tc.y - fCentery) / fFocaly;\n"
           "float r2 = cx*cx + cy*cy;\n"
           "if (r2 < 0.0001) return vec2(fFactorx*(tc.x - fCenterx) + fCenterx, fFactory*(tc.y - fCentery) + fCentery);\n"
           "float r = sqrt(r2);\nfloat theta = atan(r);\n"
           "float t2 = theta*theta;\n"
           "float thetad = theta + fK1*theta*t2 + fK2*theta*t2*t2 + fK3*theta*t2*t2*t2 + fK4*theta*t2*t2*t2*t2;\n"
           "return vec2(thetad*cx/r*fFocalx*fFactorx + fCenterx, thetad*cy/r*fFocaly*fFactory + fCentery);\n}\n";
}

// Draws the ring as a cylinder that unrolls as u goes from 1 to 2. The first block fills the far
// wall, the second the near wall, which overwrites it where both match. At u = 1 the near wall
// spans x3 from 0.25 to 0.75 and the far wall the two remaining quarters, so the edges meet. At u
// = 2 inc is 0 and x3 equals x1, a flat strip. Points on neither wall keep (-1, -1).
std::string cylinder() {
    const std::string pi = piText();
    const std::string twoOverPi = glslFloat(fisheye::kTwoOverPi);
    // Converts the wall position to the picture: x3 is the fraction of a full turn and y3 the
    // height, with the radius running from 0.1 at y3 = 0 to 0.5 at y3 = 1. Both walls share this
    // text, so they sample the same ring.
    const std::string ring = "vec2((1.0 + (0.8*y3 + 0.2)*cos(2.0*" + pi + "*x3 + fAngle)) / 2.0, "
                             "(1.0 + (0.8*y3 + 0.2)*sin(2.0*" + pi + "*x3 + fAngle)) / 2.0)";
    return "vec2 cylinder(in vec2 tc, in float fAngle, in float unfoldPara, in float heightOverWidthOfScreen){\n"
           "vec2 result = vec2(-1.0, -1.0);\nfloat u = unfoldPara;\n"
           "float inc = 0.18*(2.0 - u);\n"
           "float W = heightOverWidthOfScreen*u*(0.6*u + 0.4);\n"
           "float x1 = (tc.x - (1.0 - W) / 2.0) / W;\nfloat y1 = 1.0 - tc.y;\n"
           "float q = sqrt(max(x1 - x1*x1, 0.0));\n"
           "float e = 1.0/u - 0.5;\nfloat x3;\nfloat y3;\n"
           "if (y1 >= inc + 2.0*inc*q && y1 <= (1.0 - inc) + 2.0*inc*q && "
           "((x1 >= 0.0 && x1 <= e) || (x1 >= 1.5 - 1.0/u && x1 <= 1.0))) {\n"
           "y3 = (y1 - 2.0*inc*q - inc) / (1.0 - 2.0*inc);\n"
           "if (x1 < e) x3 = -(asin((x1 - e) / e)*" + twoOverPi + ")*(1.0 - 0.5*u) / 2.0;\n"
           "else x3 = 1.0 - (asin((x1 - (1.5 - 1.0/u)) / e)*" + twoOverPi + ")*(1.0 - 0.5*u) / 2.0;\n"
           "result = " + ring + ";\n}\n"
           "if (y1 >= inc - 2.0*inc*q && y1 <= (1.0 - inc) - 2.0*inc*q && x1 >= 0.0 && x1 <= 1.0) {\n"
           "y3 = (y1 + 2.0*inc*q - inc) / (1.0 - 2.0*inc);\n"
           "x3 = (asin((x1 - 0.5) / 0.5)*" + twoOverPi + "*0.25*u + 0.5)*(2.0 - u) + x1*(u - 1.0);\n"
           "result = " + ring + ";\n}\n"
           "return result;\n}\n";
}

// Rescales a rotated vector to the length it had before, since rounding in the rotation can change
// it. Despite its name r2 is a length, not a square. Vectors of length 0.9999 or less are left
// alone, which also keeps the division away from zero.
std::string precisionCorrection() {
    return "void fishEyePrecisionCorrection(in float x1, in float y1, in float z1, inout float x2, inout float y2, "
           "inout float z2){\n"
           "float r2 = sqrt(x2*x2 + y2*y2 + z2*z2);\n"
           "if (r2 > 0.9999) {\nfloat f = sqrt(x1*x1 + y1*y1 + z1*z1) / r2;\nx2 *= f;\ny2 *= f;\nz2 *= f;\n}\n}\n";
}

// The window-plane projection; zAxis turns about Z (ceiling views), else
// about Y (wall views and the panorama stretches). The turns come in as
// (cos alpha, sin alpha, cos beta, sin beta), computed once per view change
// on the CPU: llvmpipe would otherwise evaluate the four trig calls for every
// fragment, and they dominate the cost of the window-plane modes.
std::string winplane(bool zAxis) {
    // A ray from (0, 0, 1) through the window point meets a sphere of radius 1/V about the origin;
    // t is the farther hit, and a negative delta means a miss. The hit is turned about X, then by
    // the chosen second axis, and only points with z4 < 0 land in the picture. Every projMode
    // formula gives r = 1 at theta = 90 degrees, so the hemisphere's rim always falls on the same
    // circle.
    const std::string twoOverPi = glslFloat(fisheye::kTwoOverPi);
    // Both variants must declare x4, y4 and z4, because the shared text after them reads all
    // three.
    const std::string turn = zAxis ? "float x4 = x3*turn.z - y3*turn.w;\nfloat y4 = x3*turn.w + y3*turn.z;\n"
                                     "float z4 = z3;\n"
                                   : "float x4 = x3*turn.z - z3*turn.w;\nfloat y4 = y3;\n"
                                     "float z4 = x3*turn.w + z3*turn.z;\n";
    // The hs > hv choice fits the window to the video's shape with equal scale on both axes. The
    // last step keeps the band the video really covers and stretches it to 0..1: with hv = 0.5625
    // the rows 0.21875 to 0.78125 remain, and others become (-1, -1).
    return "vec2 winplane(in vec2 tc, in vec4 turn, in float sizeOverPointZ,in float viewPointZ,"
           "in float heightOverWidthOfScreen, in float heightOverWidthOfVideo, in int projMode, in float coefficient){\n"
           "vec2 result = vec2(-1.0, -1.0);\n"
           "float S = sizeOverPointZ;\nfloat V = viewPointZ;\n"
           "float hs = heightOverWidthOfScreen;\nfloat hv = heightOverWidthOfVideo;\n"
           "float x1;\nfloat y1;\n"
           "if (hs > hv) {\nx1 = (tc.x - 0.5)*S;\ny1 = (tc.y - 0.5)*S*hs;\n}"
           " else {\nx1 = (tc.x - 0.5)*S*hv / hs;\ny1 = (tc.y - 0.5)*S*hv;\n}\n"
           "float a = x1*x1 + y1*y1 + 1.0;\nfloat c = 1.0 - 1.0/(V*V);\nfloat delta = 1.0 - a*c;\n"
           "if (delta < 0.0) return result;\n"
           "float t = (1.0 + sqrt(delta)) / a;\n"
           "float x2 = t*x1;\nfloat y2 = t*y1;\nfloat z2 = 1.0 - t;\n"
           "float x3 = x2;\nfloat y3 = y2*turn.x - z2*turn.y;\nfloat z3 = y2*turn.y + z2*turn.x;\n"
           "fishEyePrecisionCorrection(x2, y2, z2, x3, y3, z3);\n" + turn +
           "fishEyePrecisionCorrection(x3, y3, z3, x4, y4, z4);\n"
           "if (z4 < 0.0) {\n"
           "float s = sqrt(x4*x4 + y4*y4);\n"
           "float theta = asin(min(s*V, 1.0));\n"
           "vec2 d = s > 0.0 ? vec2(x4, y4) / s : vec2(0.0, 0.0);\n"
           "float r;\n"
           "if (projMode == 1) r = sin(theta);\n"
           "else if (projMode == 2) r = sqrt(2.0)*sin(theta / 2.0);\n"
           "else if (projMode == 3) r = tan(theta / 2.0);\n"
           "else if (projMode == 4) r = " + twoOverPi + "*theta*coefficient + tan(theta / 2.0)*(1.0 - coefficient);\n"
           "else if (projMode == 5) r = " + twoOverPi + "*theta*coefficient + sin(theta)*(1.0 - coefficient);\n"
           "else r = " + twoOverPi + "*theta;\n"
           "result = vec2((r*d.x + 1.0) / 2.0, (r*d.y + 1.0) / 2.0);\n}\n"
           "if (result.y < 0.5 - 0.5*hv || result.y > 0.5 + 0.5*hv) result = vec2(-1.0, -1.0);\n"
           "else result.y = (result.y - 0.5 + 0.5*hv) / hv;\n"
           "return result;\n}\n";
}

// Stretches each row's chord of the fisheye circle to the full width, by an amount set by u. At u
// = 0 both cut and k are 0, so o equals tc; at u = 1 k is 1 and the square root is the half chord
// of a circle of radius 0.5. The cut trims top and bottom: for hv = 1 it is 0.21875 at u = 1,
// leaving 0.5625 of the height. The result then goes through winplane with an identity turn, so
// winplane must be defined earlier in the shader.
std::string longitude() {
    return "vec2 longitude(in vec2 tc, in float heightOverWidthOfVideo, in float unfoldPara, in int projMode, "
           "in float coefficient){\n"
           "float hv = heightOverWidthOfVideo;\nfloat u = unfoldPara;\nfloat cut;\n"
           "if (hv > 0.75) cut = 0.5 - 0.5*9.0/16.0 / hv; else cut = 0.05 / hv;\n"
           "cut = u*cut;\n"
           "float y = (1.0 - 2.0*cut)*tc.y + cut;\ny = y*hv + 0.5 - 0.5*hv;\n"
           "float k = 1.0 + (u - 1.0)*(u - 1.0)*(u - 1.0);\n"
           "vec2 o;\n"
           "o.x = 0.5 + (tc.x - 0.5)*sqrt(max(0.25 - (y - 0.5)*(y - 0.5)*k, 0.0)) / 0.5;\n"
           "o.y = (y - 0.5 + 0.5*hv) / hv;\n"
           "return winplane(o, vec4(1.0, 0.0, 1.0, 0.0), 2.0, 1.0, hv, hv, projMode, coefficient);\n}\n";
}

// The same stretch with the axes exchanged: columns are widened to the full height and the cut
// trims left and right. Changes to the formula of one function usually need their mirror image in
// the other.
std::string latitude() {
    return "vec2 latitude(in vec2 tc, in float heightOverWidthOfVideo, in float unfoldPara, in int projMode, "
           "in float coefficient){\n"
           "float hv = heightOverWidthOfVideo;\nfloat u = unfoldPara;\nfloat cut;\n"
           "if (hv < 1.33) cut = 0.5 - 0.5*9.0/16.0*hv; else cut = 0.05*hv;\n"
           "cut = u*cut;\n"
           "float x = (1.0 - 2.0*cut)*tc.x + cut;\nx = x / hv + 0.5 - 0.5 / hv;\n"
           "float k = 1.0 + (u - 1.0)*(u - 1.0)*(u - 1.0);\n"
           "vec2 o;\n"
           "o.y = 0.5 + (tc.y - 0.5)*sqrt(max(0.25 - (x - 0.5)*(x - 0.5)*k, 0.0)) / 0.5;\n"
           "o.x = (x - 0.5 + 0.5 / hv)*hv;\n"
           "return winplane(o, vec4(1.0, 0.0, 1.0, 0.0), 2.0, 1.0, hv, hv, projMode, coefficient);\n}\n";
}

// Stacks the two halves of a wide picture: (0.5, 0.25) reads from (0.25, 0.5) in the left half,
// and (0.5, 0.75) from (0.75, 0.5) in the right half.
std::string splitVertical() {
    return "vec2 splitVertical(in vec2 tc){\n"
           "if (tc.y <= 0.5) return vec2(tc.x / 2.0, 2.0*tc.y);\n"
           "return vec2(0.5 + tc.x / 2.0, (tc.y - 0.5)*2.0);\n}\n";
}

// GLSL fills matrices by column, so the first three numbers are the weights of yuv.x. Red is x +
// 1.13983*z, green x - 0.39465*y - 0.58060*z and blue x + 2.03211*y. The text ends the statement,
// so it can only follow an assignment.
const char kColourMatrix[] = "mat3(1, 1, 1, 0, -0.39465, 2.03211, 1.13983, -0.58060, 0)*yuv;\n";

}  // namespace

std::string GLProgram::withShaderHeader(const std::string& text) { return kHeader + text; }

// Positions pass through unchanged, so they must already be in clip space. The varying tc has to
// keep the name and type that the fragment shader declares.
std::string GLProgram::vertexShaderText() {
    return withShaderHeader(
        "attribute vec4 vPosition;\nattribute vec2 vTexCoords;\nvarying vec2 tc;\nvoid main() {\n"
        "gl_Position = vPosition;\ntc = vTexCoords;\n}\n");
}

// The calibration is written into the shader as literals, not uniforms, so a changed value takes
// effect only once the shader is generated and compiled again. Six decimals are kept; anything
// smaller than half a millionth becomes zero.
std::string GLProgram::generateDewarp(const DisplayOptions& o) {
    auto f = [](float v) { return glslFloat(v, 6); };
    std::string text = "mediump vec2 dewarp(in vec2 tc){\n";
    text += "mediump vec4 k = vec4(" + f(o.k[0]) + "," + f(o.k[1]) + "," + f(o.k[2]) + "," + f(o.k[3]) + ");\n";
    text += "mediump vec2 center1 = vec2(" + f(o.center1[0]) + "," + f(o.center1[1]) + ");\n";
    text += "mediump vec2 focal1 = vec2(" + f(o.focal1[0]) + "," + f(o.focal1[1]) + ");\n";
    text += "mediump vec2 center2 = vec2(" + f(o.center2[0]) + "," + f(o.center2[1]) + ");\n";
    text += "mediump vec2 focal2 = vec2(" + f(o.focal2[0]) + "," + f(o.focal2[1]) + ");\n";
    // center2 and focal2 normalise the incoming point, center1 and focal1 place the bent one, so
    // tc = center2 maps to center1. With k all zero and r = 1, theta is 0.7854 and the point moves
    // in to that fraction of its distance. The guard on r avoids 0/0 at the centre.
    text +=
        "mediump vec2 tc1 = (tc - center2) / focal2;\n"
        "mediump float r = sqrt(dot(tc1, tc1));\n"
        "mediump float theta = atan(r);\n"
        "mediump float theta2 = theta*theta;\n"
        "mediump float theta4 = theta2*theta2;\n"
        "mediump float theta6 = theta4*theta2;\n"
        "mediump float theta8 = theta4*theta4;\n"
        "mediump float theta_d = theta*(1.0 + k.x*theta2 + k.y*theta4 + k.z*theta6 + k.w*theta8);\n"
        "mediump float scale = r > 0.0001 ? theta_d / r : 1.0;\n"
        "mediump vec2 tc2 = scale*focal1*tc1 + center1;\n"
        "return tc2;\n}\n";
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] length of dewarp function = %d\n", nullptr,
                      static_cast<int>(text.size()));
    return text;
}

// Whole does everything in one shader. Mapping and Lookup split it: Mapping computes the picture
// coordinate and writes it as a colour, Lookup reads it from tex_map and does the crop, sampling,
// mask and colour. Mode, view and pass decide which text is emitted, so a change in any of them
// can need a new shader.
std::string GLProgram::generateFragmentShader(const DisplayOptions* options, int32_t view, ShaderPass pass) const {
    const int32_t mode = options ? options->displayMode : Normal;
    // Without options there is no transform to store, so the split is dropped.
    if (!options) pass = ShaderPass::Whole;
    const bool mapping = pass == ShaderPass::Mapping, lookup = pass == ShaderPass::Lookup;
    std::string s = kHeader;
    s += "varying vec2 tc;\n";
    // Mapping stops before the crop, so its output does not depend on the texture window or on the
    // pixel format.
    if (!mapping) {
        s += "uniform float texLeft;\nuniform float texWidth;\nuniform float texTop;\n"
             "uniform float texHeight;\nuniform vec4 vBackgroundColor;\n";
        s += samplerDeclarations();
    }
    if (lookup) s += "uniform sampler2D tex_map;\nuniform vec4 mapViewport;\n";
    std::string declarations;
    std::string call;
    if (options) {
        // Collects the uniforms and the call for the mode now; the text is added further down, and
        // not at all for Lookup, whose coordinates are already projected.
        switch (mode) {
            case Ring360:
            case Panorama180:
            case LensCorrected:
                declarations += "uniform float fAngle;\n";
                call = "tc0 = fishEye(tc0, fAngle);\n";
                break;
            case Cylinder:
                declarations +=
                    "uniform float fAngle;\nuniform float unfoldPara;\nuniform float heightOverWidthOfScreen;\n";
                // The uniform is shifted by one because cylinder() expects u from 1 to 2: 0 shows
                // the closed cylinder, 1 the flat strip.
                call = "tc0 = cylinder(tc0, fAngle, unfoldPara + 1.0, heightOverWidthOfScreen);\n";
                break;
            case Longitude:
            case Latitude:
                declarations +=
                    "uniform float heightOverWidthOfVideo;\nuniform float unfoldPara;\nuniform int projMode;\n"
                    "uniform float coefficient;\n";
                call = std::string("tc0 = ") + (mode == Longitude ? "longitude" : "latitude") +
                       "(tc0, heightOverWidthOfVideo, unfoldPara, projMode, coefficient);\n";
                break;
            case WinPlaneNew:
            case WinPlaneTop:
            case WinPlaneWall:
                declarations += "uniform vec4 winPlaneTurn;\nuniform float sizeOverPointZ;\n"
                                "uniform float viewPointZ;\nuniform float heightOverWidthOfScreen;\n"
                                "uniform float heightOverWidthOfVideo;\nuniform int projMode;\n"
                                "uniform float coefficient;\n";
                call = "tc0 = winplane(tc0, winPlaneTurn, sizeOverPointZ, viewPointZ, heightOverWidthOfScreen, "
                       "heightOverWidthOfVideo, projMode, coefficient);\n";
                break;
            case SplitVertical:
                call = "tc0 = splitVertical(tc0);\n";
                break;
            default:
                break;
        }
        // The mask is applied after the coordinates are known, so Lookup needs these samplers and
        // Mapping does not.
        if (options->maskEnabled && !mapping) s += "uniform sampler2D tex_mask;\nuniform sampler2D tex_blur;\n";
    }
    if (options && !lookup) {
        s += declarations;
        if (options->dewarpEnabled) s += generateDewarp(*options);
        // The range test relies on the numeric order of the display modes: every mode that emits
        // winplane() must lie between WinPlaneNew and Latitude, Longitude excepted. Otherwise the
        // shader calls fishEyePrecisionCorrection without a definition.
        const bool winPlaneModes = mode == Longitude || (mode >= WinPlaneNew && mode <= Latitude);
        if (winPlaneModes) s += precisionCorrection();
        // These modes call winplane() from their own function, and GLSL needs it defined first.
        // Their turn is the identity, so either axis variant would give the same result.
        if (mode == Longitude || mode == Latitude) s += winplane(false);
        switch (mode) {
            case Ring360:
            case Panorama180: s += ringFishEye(mode, view); break;
            case LensCorrected: s += lensFishEye(); break;
            case Cylinder: s += cylinder(); break;
            case Longitude: s += longitude(); break;
            case Latitude: s += latitude(); break;
            case WinPlaneNew:
            case WinPlaneTop: s += winplane(true); break;
            case WinPlaneWall: s += winplane(false); break;
            case SplitVertical: s += splitVertical(); break;
            default: break;
        }
    }
    s += "void main(){\nvec3 yuv;\nvec3 rgb;\nvec2 tc0 = tc;\n";
    const bool mask = options && options->maskEnabled;
    // gl_FragCoord counts window pixels, so the viewport origin is subtracted and zw must hold
    // reciprocals of the viewport size to reach 0..1. With x origin 100 and width 640, pixel 420.5
    // reads at about 0.5008.
    if (lookup) s += "tc0 = texture2D(tex_map, (gl_FragCoord.xy - mapViewport.xy)*mapViewport.zw).xy;\n";
    if (options && !lookup) {
        // Flips and rotation come first because they act on the screen position; dewarp and
        // projection then work on the turned point. Changing this order changes the image.
        if (options->verticalFlip) s += "tc0.y = 1.0 - tc0.y;\n";
        if (options->horizontalFlip) s += "tc0.x = 1.0 - tc0.x;\n";
        switch (options->rotation) {
            // The copy is needed because tc0.x is overwritten before tc0.y is computed from the
            // old x. (0.2, 0.1) becomes (0.9, 0.2) here and (0.1, 0.8) in case 3.
            case 1: s += "vec2 tmp = tc0;tc0.x = 1.0 - tmp.y;tc0.y = tmp.x;\n"; break;
            case 2: s += "vec2 tmp = tc0;tc0.x = 1.0 - tmp.x;tc0.y = 1.0 - tmp.y;\n"; break;
            case 3: s += "vec2 tmp = tc0;tc0.x = tmp.y;tc0.y = 1.0 - tmp.x;\n"; break;
            default: break;
        }
        if (options->dewarpEnabled) s += "tc0 = dewarp(tc0);\n";
        s += call;
    }
    // Points outside the picture are stored as -1, so a render target that clamps to 0..1 would
    // turn them into 0 and lose the marker.
    if (mapping) return s + "gl_FragColor = vec4(tc0, 0.0, 1.0);\n}\n";
    if (options) {
        if (mask) {
            s += "bool needBlur = true;\n";
            auto* fisheyeInfo = dynamic_cast<const FishEyeDisplayInfo*>(displayInfo_.get());
            // For a circular fisheye picture, blurring is limited to the circle of radius 0.5. The
            // test is emitted before the crop because it needs coordinates of the whole picture.
            // It depends on displayInfo_ at generation time, not at draw time.
            if (displayInfo_ && displayInfo_->type == 1 && fisheyeInfo && fisheyeInfo->bCircle) {
                s += "if (sqrt((tc0.x - 0.5)*(tc0.x - 0.5) + (tc0.y - 0.5)*(tc0.y - 0.5)) > 0.5) {\n"
                     "needBlur = false;\n}\n";
            }
        }
    }
    // Moves from picture coordinates to the used part of the texture: with texLeft = 0.25 and
    // texWidth = 0.5, x = 0.5 stays 0.5 and x = 1 becomes 0.75. Sampling, mask and blur lookups
    // all use the result, so this must precede them.
    s += "tc0.x = tc0.x * texWidth + texLeft;\ntc0.y = tc0.y * texHeight + texTop;\n";
    // This text has to leave the sample in yuv, which the colour matrix reads next.
    s += samplingCode();
    if (mask) {
        s += std::string("if (needBlur && texture2D(tex_mask, tc0).x > 0.5)\nrgb = texture2D(tex_blur, tc0).rgb;\n"
                         "else \nrgb = ") + kColourMatrix;
    } else {
        s += std::string("rgb = ") + kColourMatrix;
    }
    // The test runs on the cropped coordinates: with texLeft = 0 and texWidth = 1 the marker -1
    // stays negative and shows the background colour.
    s += "if (tc0.x < 0.0 || tc0.y < 0.0 || tc0.x > 1.0 || tc0.y > 1.0)\ngl_FragColor = vBackgroundColor;\n"
         "else \ngl_FragColor = vec4(rgb, 1.0);\n}\n";
    kutil::Log::print(kutil::Log::Debug, kTag, "[%p] length of fragment shader = %d\n", static_cast<const void*>(this),
                      static_cast<int>(s.size()));
    return s;
}

}  // namespace kmedia::render
