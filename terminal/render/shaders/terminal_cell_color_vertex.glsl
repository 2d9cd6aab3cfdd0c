#version 330 core
// One ColorCell record per quad, six vertices a record (two triangles). The record is read
// from the record buffer, two texels of four floats; the vertex index picks the record and the
// corner. Not instanced: a software rasterizer runs its vertex pipeline once per instance.
uniform samplerBuffer records;
uniform vec2 viewportSize;
// Moves a retained row to where it is shown now (0 for everything else).
uniform float rowOffset;
out vec4 vColor;
const vec2 corners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 0.0),
                                vec2(1.0, 1.0), vec2(0.0, 1.0));
void main() {
    int record = gl_VertexID / 6;
    vec2 corner = corners[gl_VertexID - 6 * record];
    vec4 placement = texelFetch(records, 2 * record);
    vec2 at = placement.xy + corner * placement.zw + vec2(0.0, rowOffset);
    gl_Position = vec4(2.0 * at / viewportSize - 1.0, 0.0, 1.0);
    vColor = texelFetch(records, 2 * record + 1);
}
