#version 330 core
// One TextCell record per quad, six vertices a record (two triangles). The record is read from
// the record buffer, three texels of four floats; the vertex index picks the record and the
// corner. Not instanced: a software rasterizer runs its vertex pipeline once per instance.
uniform samplerBuffer records;
uniform vec2 viewportSize;
// Moves a retained row to where it is shown now (0 for everything else).
uniform float rowOffset;
out vec2 vTexCoord;
out vec4 vColor;
const vec2 corners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 0.0),
                                vec2(1.0, 1.0), vec2(0.0, 1.0));
void main() {
    int record = gl_VertexID / 6;
    vec2 corner = corners[gl_VertexID - 6 * record];
    vec4 placement = texelFetch(records, 3 * record);
    vec4 texRect = texelFetch(records, 3 * record + 1);
    vec2 at = placement.xy + corner * placement.zw + vec2(0.0, rowOffset);
    gl_Position = vec4(2.0 * at / viewportSize - 1.0, 0.0, 1.0);
    vTexCoord = texRect.xy + corner * texRect.zw;
    vColor = texelFetch(records, 3 * record + 2);
}
