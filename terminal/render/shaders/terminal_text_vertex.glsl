#version 330 core
// A GlyphVertex list, one record per vertex.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texCoord;
layout(location = 2) in vec4 color;
uniform vec2 viewportSize;
// Moves a retained row to where it is shown now (0 for everything else).
uniform float rowOffset;
out vec2 vTexCoord;
out vec4 vColor;
void main() {
    gl_Position = vec4(2.0 * (position + vec2(0.0, rowOffset)) / viewportSize - 1.0, 0.0, 1.0);
    vTexCoord = texCoord;
    vColor = color;
}
