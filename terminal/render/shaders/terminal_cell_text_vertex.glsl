#version 330 core
// One TextCell record per instance, drawn as a four-vertex strip; the vertex index picks the
// corner.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 size;
layout(location = 2) in vec2 texOrigin;
layout(location = 3) in vec2 texSize;
layout(location = 4) in vec4 color;
uniform vec2 viewportSize;
// Moves a retained row to where it is shown now (0 for everything else).
uniform float rowOffset;
out vec2 vTexCoord;
out vec4 vColor;
const vec2 corners[4] = vec2[4](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
void main() {
    vec2 corner = corners[gl_VertexID];
    vec2 at = position + corner * size + vec2(0.0, rowOffset);
    gl_Position = vec4(2.0 * at / viewportSize - 1.0, 0.0, 1.0);
    vTexCoord = texOrigin + corner * texSize;
    vColor = color;
}
