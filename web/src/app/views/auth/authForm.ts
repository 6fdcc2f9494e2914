// The checks of the sign-in and registration forms, and the password
// strength meter.
import { t } from '@/i18n'

const EMAIL = /^\S+@\S+\.\S+$/

/** The e-mail field's message, or "" when it is fine. */
export function emailProblem(email: string): string {
  const v = email.trim()
  if (v === '') return t('signIn.emailRequired')
  return EMAIL.test(v) ? '' : t('signIn.emailInvalid')
}

/** One point each: 8 characters or more, an upper-case letter, a digit, something neither letter nor digit. */
export function passwordScore(pw: string): number {
  return [pw.length >= 8, /\p{Lu}/u.test(pw), /\p{Nd}/u.test(pw), /[^\p{L}\p{Nd}]/u.test(pw)].filter(Boolean).length
}

/** The meter's labels (the same in both languages). */
export const STRENGTH_LABELS = ['', 'Weak', 'Fair', 'Good', 'Strong'] as const

/** Keeps the digits of a typed code, at most six. */
export function codeDigits(input: string): string {
  return input.replace(/\D/g, '').slice(0, 6)
}
