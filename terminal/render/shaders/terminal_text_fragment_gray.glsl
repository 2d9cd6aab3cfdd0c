#version 330 core
// One coverage channel tints the record's straight colour into premultiplied output.
in vec2 vTexCoord;
in vec4 vColor;
uniform sampler2D atlas;
out vec4 fragColor;
void main() {
    float coverage = texture(atlas, vTexCoord).r * vColor.a;
    fragColor = vec4(vColor.rgb * coverage, coverage);
}
