/* SPDX-License-Identifier: BSD-2-Clause */
/* A process that does nothing: what starting one costs. */
int main(void) {
    return 0;
}
