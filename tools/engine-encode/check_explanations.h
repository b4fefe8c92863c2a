// Plain-words meaning of every parameter check number the engine reports as "check:N".
#pragma once

struct CheckExplanation {
    int number;
    const char* refused;   // what the check refuses
    const char* accepted;  // what would be accepted instead
};

// The entry for check n, or null for a number without a check (9, 10, outside 1..60).
const CheckExplanation* check_explanation(int n);
