// The sign-in form checks, the strength meter, the code field and the
// initials avatar.
import { describe, it, expect, beforeEach } from 'vitest'
import { installCatalogue, currentLanguage } from '@/i18n'
import en from '@/i18n/en'
import { codeDigits, emailProblem, passwordScore } from '@/app/views/auth/authForm'
import { avatarColor, initials } from '@/app/views/settings/account/avatar'

beforeEach(() => {
  installCatalogue('en', en)
  currentLanguage.value = 'en'
})

describe('forms', () => {
  it.each([
    ['', 'Please enter your email'],
    ['  ', 'Please enter your email'],
    ['an@example', 'Invalid email'],
    ['an example@x.vn', 'Invalid email'],
    ['an@example.com', ''],
    [' an.nguyen@mail.example.vn ', ''],
  ])('emailProblem(%j)', (email, text) => expect(emailProblem(email)).toBe(text))

  it.each([
    ['', 0],
    ['abcdefgh', 1],
    ['Abcdefgh', 2],
    ['Abcdefg1', 3],
    ['Abcdef1!', 4],
    ['Đ1!', 3],
    ['mậtkhẩu1', 2],
  ])('passwordScore(%j) = %i', (pw, score) => expect(passwordScore(pw)).toBe(score))

  it.each([
    ['12a3b4', '1234'],
    ['123 456 789', '123456'],
    ['abc', ''],
  ])('codeDigits(%j)', (input, out) => expect(codeDigits(input)).toBe(out))
})

describe('avatar', () => {
  it.each([
    ['An Nguyễn Văn', 'AN'],
    ['  đức  ', 'Đ'],
    ['', ''],
  ])('initials(%j)', (name, out) => expect(initials(name)).toBe(out))

  it('colours from a 32-bit hash of the e-mail, "default" without one', () => {
    // "a": h = 97 → hue 97; a long address overflows 32 bits and still gives a hue in range
    expect(avatarColor('a')).toBe('hsl(97, 55%, 50%)')
    expect(avatarColor(null)).toBe(avatarColor('default'))
    expect(avatarColor('a.very.long.address.for.overflow@example.com')).toMatch(/^hsl\((\d|[1-9]\d|[1-2]\d\d|3[0-5]\d), 55%, 50%\)$/)
  })
})
